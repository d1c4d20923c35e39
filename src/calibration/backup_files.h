#pragma once

// The files of a calibration backup folder on the PC: what belongs in one, and reading, writing,
// listing, copying and removing them with bounds, never through a symbolic link.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "calibration/backup_format.h"
#include "calibration/backup_manifest.h"

namespace velto::calibration {

namespace fs = std::filesystem;

// The largest file a backup folder may hold: no NV record file or EFS item comes near it.
inline constexpr std::uint64_t kMaxBackupFileBytes = 16u << 20;
// The largest manifest read back.
inline constexpr std::uint64_t kMaxManifestBytes = 1u << 20;

// Names beginning with a dot: the tool's own temporary siblings and the system's files.
bool IsHidden(const std::string& name);
// "Channel<digits>.nv", an NV record file.
bool IsNvFileName(const std::string& name);
// A name that belongs at the top of a backup folder.
bool IsBackupEntryName(const std::string& name);
// A relative path with "/" ("ITEM_EFS_RFNV/00020207") under `folder`.
fs::path Relative(const fs::path& folder, const std::string& relative);

// Reads a regular file (never through a symlink) of at most max_bytes.
bool ReadFileBounded(const fs::path& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& out,
                     std::string& error);
// Writes a whole file; a short write (a full disk) is an error naming the file.
bool WriteWholeFile(const fs::path& target, std::span<const std::uint8_t> bytes,
                    std::string& error);
// Writes under a temporary name, flushes and renames over the target.
bool WriteDurably(const fs::path& target, std::span<const std::uint8_t> bytes, std::string& error);
// The size and SHA-256 of a file within the backup's size bound.
bool HashFile(const fs::path& path, FileHash& hash, std::string& error);

// Removes a folder with everything in it without changing the process's current folder and
// without following symlinks out of it.
bool RemoveFolderTree(const fs::path& folder, std::string& error);

// The names of the plain files in a folder (not folders, not hidden), sorted.
std::vector<std::string> ListFiles(const fs::path& folder);

// True when a folder holds nothing but what a backup folder holds (or is empty), so that
// replacing it as a whole loses nothing of the user's.
bool HoldsOnlyBackupFiles(const fs::path& folder, std::string& why);

// Copies the backup's own files (regular files only, bounded sizes) into an empty folder.
bool CopyBackupFolder(const fs::path& from, const fs::path& to, std::string& error);

}  // namespace velto::calibration
