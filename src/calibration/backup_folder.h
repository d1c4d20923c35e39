#pragma once

// The calibration backup folder on the PC: reading its files with bounds, building a new backup
// beside the old one and swapping it in whole, checking a folder before anything of it goes
// into a router, and the working copy a restore reads from so that the user's folder is never
// touched.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calibration/backup_format.h"
#include "calibration/backup_manifest.h"
#include "config/download_config.h"

namespace velto::calibration {

namespace fs = std::filesystem;

// The largest file a backup folder may hold: no NV record file or EFS item comes near it.
inline constexpr std::uint64_t kMaxBackupFileBytes = 16u << 20;

// Reads a regular file (never through a symlink) of at most max_bytes.
bool ReadFileBounded(const fs::path& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& out,
                     std::string& error);

// Removes a folder with everything in it without changing the process's current folder and
// without following symlinks out of it.
bool RemoveFolderTree(const fs::path& folder, std::string& error);

// The names of the plain files in a folder (not folders, not hidden), sorted.
std::vector<std::string> ListFiles(const fs::path& folder);

// True when a folder holds nothing but what a backup folder holds (or is empty), so that
// replacing it as a whole loses nothing of the user's.
bool HoldsOnlyBackupFiles(const fs::path& folder, std::string& why);

// A new backup built next to the folder it will replace. Files are written under temporary names,
// flushed and renamed; Commit writes the manifest last and swaps the folders, so an interruption
// at any point leaves either the old backup or the new one, never a mixture.
class BackupStaging {
 public:
  explicit BackupStaging(fs::path final_folder);
  ~BackupStaging();
  BackupStaging(const BackupStaging&) = delete;
  BackupStaging& operator=(const BackupStaging&) = delete;

  // Creates the empty staging folder (and its EFS subfolder); a leftover of an interrupted run is
  // removed first.
  bool Begin(std::string& error);
  const fs::path& folder() const { return staging_; }
  const fs::path& final_folder() const { return final_; }
  // `relative` uses "/" ("Channel0.nv", "ITEM_EFS_RFNV/00020207").
  bool WriteFile(const std::string& relative, std::span<const std::uint8_t> bytes,
                 std::string& error);
  // Hashes every file, writes the manifest and swaps the staging folder in for the final one.
  bool Commit(BackupManifest manifest, std::string& error);

 private:
  fs::path final_;
  fs::path staging_;
  bool committed_ = false;
};

// The sibling folders a swap uses.
fs::path StagingFolderFor(const fs::path& final_folder);
fs::path RetiredFolderFor(const fs::path& final_folder);
// Finishes or undoes a swap an interruption left half done; leftovers are removed.
void RecoverInterruptedSwap(const fs::path& final_folder);

// Rewrites one file of a committed backup durably and brings the manifest's hash up to date.
bool UpdateBackupFile(const fs::path& folder, const std::string& relative,
                      std::span<const std::uint8_t> bytes, std::string& error);

// The hashes of the backup's own files, by relative path.
bool HashBackupFiles(const fs::path& folder, std::map<std::string, FileHash>& files,
                     std::string& error);

// One EFS item file of a checked folder and where it goes in the router.
struct CheckedItemFile {
  std::string name;
  std::int32_t item = 0;
  std::string router_path;
};

struct FolderCheck {
  bool ok = false;
  std::vector<std::string> problems;  // each one refuses the folder
  std::vector<std::string> skipped;   // files left out, with the reason
  std::optional<BackupManifest> manifest;
  std::vector<NvBackupRecord> records;
  std::vector<CheckedItemFile> item_files;
  std::optional<std::array<char, 13>> mac;
};

// Checks a backup folder as a whole before anything of it is written: a record file that is a
// whole number of records naming only listed items, item files with digit names that the lists
// place, no symlinks, no oversized file, a well-formed "wifi_mac" and, when a manifest is
// present, every file matching its hash. `need_mac` makes a missing or empty "wifi_mac" a problem.
FolderCheck CheckBackupFolder(const fs::path& folder, const config::DownloadServiceConfig& config,
                              int channel, bool need_mac);

// The manifest of a backup folder, read within its size bound; nothing (with the reason) when it
// is missing, too large or not a manifest.
std::optional<BackupManifest> ReadFolderManifest(const fs::path& folder, std::string& error);

// Copies the backup's own files (regular files only, bounded sizes) into an empty folder.
bool CopyBackupFolder(const fs::path& from, const fs::path& to, std::string& error);

}  // namespace velto::calibration
