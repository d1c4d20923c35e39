#pragma once

// Writing a file under a fresh name and renaming it into place, so that a reader never sees half a
// file and no name that is already there is ever opened for writing: a symbolic link (or another
// user's file) at the final name is replaced by the rename itself, never written through. The
// durable form also flushes the bytes to the disk before the rename and the folder's new entry
// after it, so the file survives a crash or a pulled cable.

#include <filesystem>
#include <span>
#include <string>

namespace velto::platform {

// Writes the bytes to `temp`, flushes them to the disk and renames `temp` to `target` (replacing
// it). `temp` is created anew (a leftover of that name is removed first, a link included). On
// failure `temp` is removed, `target` is untouched and `error` says why.
bool WriteFileDurably(const std::filesystem::path& target, const std::filesystem::path& temp,
                      std::span<const std::uint8_t> bytes, std::string& error);

// Whether a replacement waits for the disk before it counts as written.
enum class Flush { kNone, kToDisk };

// Writes the bytes into a new file under a fresh name beside `target` (created exclusively, so
// never through a link and never into an existing file) and renames it over `target`. On failure
// no temporary file is left, `target` is as it was, `error` names `target` with the system's
// reason ("cannot write DIR/efs.mbn: No space left on device") and `error_number` (when asked
// for) holds the system's error number.
bool WriteFileReplacing(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                        Flush flush, std::string& error, int* error_number = nullptr);

// Puts every file written so far under `folder` on the disk: one flush of the whole file system
// where the system has it, else a flush of each file.
void SyncFilesUnder(const std::filesystem::path& folder);

// Flushes a folder's entries (renames, new files) to the disk where the system needs it.
void SyncFolder(const std::filesystem::path& folder);

}  // namespace velto::platform
