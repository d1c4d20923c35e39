#include "calibration/backup_staging.h"

#include <string>

#include "calibration/backup_files.h"
#include "calibration/sha256.h"
#include "platform/durable_file.h"

namespace velto::calibration {
namespace {

// Moves the saved copy from a folder that is going away into the folder that stays (never over
// one already there). True when `from` no longer holds one.
bool CarrySavedCopy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::path copy = from / kSavedCopyName;
  if (!fs::exists(fs::symlink_status(copy, ec))) return true;
  if (fs::exists(fs::symlink_status(to / kSavedCopyName, ec))) return false;
  fs::rename(copy, to / kSavedCopyName, ec);
  return !ec;
}

// Removes a retired backup unless it still holds a saved copy that could not be carried over:
// that copy may be the only good calibration of a router.
void RemoveRetired(const fs::path& retired, const fs::path& final_folder) {
  std::error_code ec;
  if (!fs::exists(retired, ec)) return;
  if (fs::exists(final_folder, ec) && !CarrySavedCopy(retired, final_folder)) return;
  std::string ignored;
  RemoveFolderTree(retired, ignored);
}

fs::path Sibling(const fs::path& folder, const char* suffix) {
  fs::path clean = folder;
  if (!clean.has_filename()) clean = clean.parent_path();
  // Appended piece by piece: GCC 12 warns falsely about `"." + name + suffix` (-Wrestrict).
  std::string name = ".";
  name += clean.filename().string();
  name += suffix;
  return clean.parent_path() / name;
}

std::vector<std::uint8_t> AsBytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

}  // namespace

fs::path StagingFolderFor(const fs::path& final_folder) {
  return Sibling(final_folder, ".velto-new");
}
fs::path RetiredFolderFor(const fs::path& final_folder) {
  return Sibling(final_folder, ".velto-old");
}

void RecoverInterruptedSwap(const fs::path& final_folder) {
  std::error_code ec;
  const fs::path staging = StagingFolderFor(final_folder);
  const fs::path retired = RetiredFolderFor(final_folder);
  if (!fs::exists(final_folder, ec)) {
    // The swap stopped between its two renames: the new backup is whole once its manifest is
    // there (Commit writes it last); otherwise the old one goes back.
    if (fs::exists(staging / kManifestName, ec)) {
      fs::rename(staging, final_folder, ec);
    } else if (fs::exists(retired, ec)) {
      fs::rename(retired, final_folder, ec);
    }
  }
  if (fs::exists(final_folder, ec)) RemoveRetired(retired, final_folder);
}

BackupStaging::BackupStaging(fs::path final_folder)
    : final_(std::move(final_folder)), staging_(StagingFolderFor(final_)) {}

BackupStaging::~BackupStaging() {
  if (!committed_) {
    std::string ignored;
    RemoveFolderTree(staging_, ignored);
  }
}

bool BackupStaging::Begin(std::string& error) {
  RecoverInterruptedSwap(final_);
  if (!RemoveFolderTree(staging_, error)) return false;
  std::error_code ec;
  fs::create_directories(staging_ / kEfsFolderName, ec);
  if (ec) {
    error = "cannot create " + staging_.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool BackupStaging::WriteFile(const std::string& relative, std::span<const std::uint8_t> bytes,
                              std::string& error) {
  // The staging folder is itself the temporary name: Commit puts all of it on the disk at once
  // before the manifest marks it whole.
  return WriteWholeFile(Relative(staging_, relative), bytes, error);
}

bool HashBackupFiles(const fs::path& folder, std::map<std::string, FileHash>& files,
                     std::string& error) {
  files.clear();
  for (const auto& name : ListFiles(folder)) {
    if (name == kManifestName) continue;
    if (!IsNvFileName(name) && name != kMacFileName) continue;
    if (!HashFile(folder / name, files[name], error)) return false;
  }
  for (const auto& name : ListFiles(folder / kEfsFolderName)) {
    if (!HashFile(folder / kEfsFolderName / name, files[std::string(kEfsFolderName) + "/" + name],
                  error)) {
      return false;
    }
  }
  return true;
}

bool BackupStaging::Commit(BackupManifest manifest, std::string& error) {
  if (!HashBackupFiles(staging_, manifest.files, error)) return false;
  platform::SyncFilesUnder(staging_);
  const auto text = AsBytes(ManifestToJson(manifest));
  if (!WriteDurably(staging_ / kManifestName, text, error)) return false;
  platform::SyncFolder(staging_ / kEfsFolderName);
  platform::SyncFolder(staging_);

  std::error_code ec;
  const fs::path retired = RetiredFolderFor(final_);
  RemoveRetired(retired, final_);
  if (fs::exists(retired, ec)) {
    error = retired.string() +
            " still holds a saved calibration copy; the backup was not put in "
            "its place";
    return false;
  }
  const bool had_old = fs::exists(final_, ec);
  if (had_old) {
    std::string why;
    if (!HoldsOnlyBackupFiles(final_, why)) {
      error = why + "; the backup was not put in its place";
      return false;
    }
    fs::rename(final_, retired, ec);
    if (ec) {
      error = "cannot move the previous backup aside: " + ec.message();
      return false;
    }
  }
  fs::rename(staging_, final_, ec);
  if (ec) {
    error = "cannot put the new backup in place: " + ec.message();
    if (had_old) fs::rename(retired, final_, ec);
    return false;
  }
  committed_ = true;
  // The saved copy a failed update left goes on living in the new backup's folder.
  CarrySavedCopy(retired, final_);
  platform::SyncFolder(final_.has_filename() ? final_.parent_path()
                                             : final_.parent_path().parent_path());
  RemoveRetired(retired, final_);
  return true;
}

bool UpdateBackupFile(const fs::path& folder, const std::string& relative,
                      std::span<const std::uint8_t> bytes, std::string& error) {
  if (!WriteDurably(Relative(folder, relative), bytes, error)) return false;
  std::vector<std::uint8_t> text;
  if (!ReadFileBounded(folder / kManifestName, kMaxManifestBytes, text, error)) {
    return true;  // a folder without a manifest has no hash to bring up to date
  }
  auto manifest = ParseManifest(std::string(text.begin(), text.end()), error);
  if (!manifest) return false;
  manifest->files[relative] = FileHash{bytes.size(), Sha256Hex(bytes)};
  return WriteDurably(folder / kManifestName, AsBytes(ManifestToJson(*manifest)), error);
}

}  // namespace velto::calibration
