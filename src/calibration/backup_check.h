#pragma once

// The check of a calibration backup folder as a whole, before anything of it goes into a router.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "calibration/backup_format.h"
#include "calibration/backup_manifest.h"
#include "config/download_config.h"

namespace velto::calibration {

namespace fs = std::filesystem;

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

}  // namespace velto::calibration
