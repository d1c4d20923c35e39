#pragma once

// Writing a file so that it survives a crash or a pulled cable: the bytes reach the disk before
// the file is renamed into place, and the folder's new entry reaches it after.

#include <filesystem>
#include <span>
#include <string>

namespace velto::platform {

// Writes the bytes to `temp`, flushes them to the disk and renames `temp` to `target` (replacing
// it). On failure `temp` is removed, `target` is untouched and `error` says why.
bool WriteFileDurably(const std::filesystem::path& target, const std::filesystem::path& temp,
                      std::span<const std::uint8_t> bytes, std::string& error);

// Puts every file written so far under `folder` on the disk: one flush of the whole file system
// where the system has it, else a flush of each file.
void SyncFilesUnder(const std::filesystem::path& folder);

// Flushes a folder's entries (renames, new files) to the disk where the system needs it.
void SyncFolder(const std::filesystem::path& folder);

}  // namespace velto::platform
