#pragma once

// A new calibration backup built beside the folder it replaces and swapped in whole, and the
// later rewrite of one of its files.

#include <filesystem>
#include <map>
#include <span>
#include <string>

#include "calibration/backup_manifest.h"

namespace velto::calibration {

namespace fs = std::filesystem;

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

}  // namespace velto::calibration
