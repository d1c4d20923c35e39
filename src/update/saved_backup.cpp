/*
 * Keeps the backup of an update whose flash is about to begin in a saved copy inside the request's
 * backup folder, and files backups into a permanent archive under the IMEI their own records hold.
 * SaveNvBackup archives any existing saved copy first, then builds the new one under a ".new"
 * name, marks it as flash-started, syncs it and only then swaps it into place. MarkRestorePending
 * leaves a one-line "restore-pending" file in a router's archive folder that names one of its
 * entries; PendingRestore, AllPendingRestores and ClearRestorePending read and remove that mark.
 * WaitingCalibrations joins the pending entries with the saved copy for the repair decision.
 */
#include "update/saved_backup.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <system_error>

#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"
#include "calibration/backup_manifest.h"
#include "calibration/backup_owner.h"
#include "platform/durable_file.h"
#include "platform/path_text.h"

namespace velto::update {
namespace {

namespace fs = std::filesystem;

// The archive folder of one router: its IMEI's digits, so that nothing the router sent can name
// a path of its own.
std::string RouterFolderName(const std::string& imei) {
  // Only ASCII digits survive, so "35-12 34" gives "351234"; an IMEI with no digit at all is filed
  // in the unidentified folder.
  std::string digits;
  for (char c : imei) {
    if (c >= '0' && c <= '9') digits += c;
  }
  return digits.empty() ? kUnidentifiedFolderName : digits;
}

// A folder name RouterFolderName gives, or one earlier versions gave.
bool IsRouterFolderName(const std::string& name) {
  // Any non-empty all-digit name passes, which covers every name RouterFolderName builds from an
  // IMEI; MarkRestorePending uses this to tell whether an entry already sits in a router folder.
  return name == kUnidentifiedFolderName || name == kEarlierUnidentifiedFolderName ||
         (!name.empty() &&
          std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }));
}

// An erased item reads as zeros (or as nibbles that are no digits at all).
bool IsRealImei(const std::string& text) {
  // "000000000000000" fails on find_first_not_of and "35ab" on the digit test; the result only
  // decides whether ArchiveBackup traces a disagreement.
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         text.find_first_not_of('0') != std::string::npos;
}

constexpr const char* kPendingFileName = "restore-pending";
// A mark larger than this is not read, so PendingIn treats it as no mark.
constexpr std::uint64_t kMaxPendingFileBytes = 4096;

std::string TimeFolderName() {
  return calibration::UtcTimeText("%Y%m%d-%H%M%SZ");
}

using platform::PathText;

// Records in a fresh saved copy's manifest that the flash of its update is about to begin.
bool MarkFlashStarted(const fs::path& copy, std::string& error) {
  // The manifest is the one CopyBackupFolder just wrote into the fresh copy; without it the copy
  // cannot be marked and the save fails.
  auto manifest = calibration::ReadFolderManifest(copy, error);
  if (!manifest) {
    error = "the saved copy has no manifest: " + error;
    return false;
  }
  manifest->flash_started = true;
  const std::string text = calibration::ManifestToJson(*manifest);
  const std::vector<std::uint8_t> bytes(text.begin(), text.end());
  return platform::WriteFileDurably(copy / calibration::kManifestName,
                                    copy / (std::string(calibration::kManifestName) + ".tmp"),
                                    bytes, error);
}

}  // namespace

fs::path SavedBackupFolder(const engine::DownloadRequest& request) {
  return request.nv_folder / kSavedFolderName;
}

bool HasSavedNvBackup(const engine::DownloadRequest& request) {
  return HoldsSavedNvRecord(SavedBackupFolder(request));
}

bool HoldsSavedNvRecord(const fs::path& saved_folder) {
  std::error_code ec;
  // symlink_status does not follow a link and nothing is opened, so a link or FIFO in place of
  // record file 0 counts as no saved copy.
  const auto status = fs::symlink_status(saved_folder / calibration::NvFileName(0), ec);
  return !ec && fs::is_regular_file(status);
}

fs::path DefaultArchiveRoot() {
#ifdef _WIN32
  if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) {
    return fs::path(local) / "VeltoUpdate" / "calibration";
  }
#else
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    return fs::path(data) / "velto" / "calibration";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return fs::path(home) / ".local" / "share" / "velto" / "calibration";
  }
#endif
  // An empty root makes ArchiveBackup and CheckArchiveWritable refuse and the pending lookups find
  // nothing.
  return {};
}

std::string BackupContentImei(const fs::path& backup) {
  std::vector<calibration::NvBackupRecord> all;
  for (const auto& name : calibration::ListFiles(backup)) {
    if (!calibration::IsNvFileName(name)) continue;
    std::vector<std::uint8_t> bytes;
    std::string error;
    // Unreadable, oversized or unparsable record files are skipped; records of all remaining files
    // are pooled and ImeiOfRecords decides the IMEI from them.
    if (!calibration::ReadFileBounded(backup / name, calibration::kMaxBackupFileBytes, bytes,
                                      error)) {
      continue;
    }
    if (const auto records = calibration::ParseNvRecords(bytes)) {
      all.insert(all.end(), records->begin(), records->end());
    }
  }
  return calibration::ImeiOfRecords(all);
}

fs::path ArchiveBackup(const fs::path& root, const fs::path& backup, const std::string& imei,
                       std::string& error, const Trace& trace) {
  if (root.empty()) {
    error = "no folder for the calibration archive (no user data folder is set)";
    return {};
  }
  // Filed by what it holds: a label (the router present, the manifest) can be another router's.
  const std::string own = BackupContentImei(backup);
  const std::string name = RouterFolderName(own);
  // Traced only when the present router's IMEI is real and differs from the content's; the entry
  // is filed under the content's name either way.
  if (trace && IsRealImei(imei) && imei != own) {
    trace("the backup " + PathText(backup) + " holds " +
          (own.empty() ? std::string("no IMEI") : "IMEI " + own) +
          ", not the router's present IMEI " + imei + ": it is archived under " + name);
  }
  const fs::path router = root / name;
  std::error_code ec;
  fs::create_directories(router, ec);
  if (ec) {
    error = "cannot create the archive folder " + PathText(router) + ": " + ec.message();
    return {};
  }
  const std::string stamp = TimeFolderName();
  fs::path entry = router / stamp;
  // Two backups in one second get their own folders: an entry is never overwritten.
  for (int n = 2; fs::exists(fs::symlink_status(entry, ec)); ++n) {
    entry = router / (stamp + "-" + std::to_string(n));
  }
  // A failed copy removes the partial entry, so the archive holds no half entry under a name a
  // later lookup could pick.
  if (!calibration::CopyBackupFolder(backup, entry, error)) {
    std::error_code ignore;
    fs::remove_all(entry, ignore);
    if (error.empty()) error = "cannot copy the backup into " + PathText(entry);
    return {};
  }
  return entry;
}

std::string SavedBackupImei(const engine::DownloadRequest& request) {
  std::string error;
  const auto manifest = calibration::ReadFolderManifest(SavedBackupFolder(request), error);
  return manifest ? manifest->imei : std::string();
}

bool CheckArchiveWritable(const fs::path& root, std::string& error) {
  if (root.empty()) {
    error = "no folder for the calibration archive (no user data folder is set)";
    return false;
  }
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) {
    error = "cannot create the archive folder " + PathText(root) + ": " + ec.message();
    return false;
  }
  const fs::path probe = root / ".velto-write-check";
  bool written = false;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    // Success requires both the write and the flush; the probe is removed afterwards and a failed
    // removal does not change the result.
    written = static_cast<bool>(out << "velto") && static_cast<bool>(out.flush());
  }
  fs::remove(probe, ec);
  if (!written) error = "cannot write into the archive folder " + PathText(root);
  return written;
}

bool SaveNvBackup(const engine::DownloadRequest& request, const fs::path& archive_root,
                  const std::string& imei, std::string& error, const Trace& trace) {
  const fs::path saved = SavedBackupFolder(request);
  std::error_code ec;
  // An existing non-empty saved copy is archived before anything else; if that fails, the copy
  // stays untouched and no new one is made.
  if (fs::exists(saved, ec) && !calibration::ListFiles(saved).empty()) {
    // It may be another router's copy, left beside this one: filed under the router it is of.
    if (ArchiveBackup(archive_root, saved, imei, error, trace).empty()) {
      error = "the saved calibration copy " + PathText(saved) +
              " was kept and not replaced, because it could not be archived: " + error;
      return false;
    }
  }
  // Any leftover ".new" folder from an interrupted save or removal is cleared before the copy is
  // built.
  const fs::path fresh = request.nv_folder / (std::string(kSavedFolderName) + ".new");
  fs::remove_all(fresh, ec);
  if (!calibration::CopyBackupFolder(request.nv_folder, fresh, error) ||
      !MarkFlashStarted(fresh, error)) {
    fs::remove_all(fresh, ec);
    error = "save Channel0.nv fail: " + error;
    return false;
  }
  // Files, the EFS subfolder and the folder itself are flushed before the rename, so the copy that
  // appears under the saved name is complete on disk.
  platform::SyncFilesUnder(fresh);
  platform::SyncFolder(fresh / calibration::kEfsFolderName);
  platform::SyncFolder(fresh);
  // The old copy (already archived above) must be gone for the rename to take its name; if its
  // removal fails the save reports failure.
  if (fs::exists(saved, ec) && !calibration::RemoveFolderTree(saved, error)) return false;
  fs::rename(fresh, saved, ec);
  if (ec) {
    error = "cannot put the saved copy in place: " + ec.message();
    return false;
  }
  // Syncing the parent folder makes the rename itself durable.
  platform::SyncFolder(request.nv_folder);
  return true;
}

bool SavedCopyFlashStarted(const engine::DownloadRequest& request) {
  std::string error;
  const auto manifest = calibration::ReadFolderManifest(SavedBackupFolder(request), error);
  // A missing manifest or a manifest without the flag both count as started, so a repair is never
  // skipped for lack of a label.
  return !manifest || manifest->flash_started.value_or(true);
}

bool RemoveSavedCopy(const engine::DownloadRequest& request, std::string& error) {
  const fs::path saved = SavedBackupFolder(request);
  std::error_code ec;
  // No saved copy means nothing to remove, which counts as success.
  if (!fs::exists(fs::symlink_status(saved, ec))) return true;
  const fs::path aside = request.nv_folder / (std::string(kSavedFolderName) + ".new");
  fs::remove_all(aside, ec);
  // Renaming aside first means the saved name is either the whole copy or absent; the ".new" name
  // is shared with SaveNvBackup's fresh copy and cleared first.
  fs::rename(saved, aside, ec);
  if (ec) {
    error = "cannot remove the saved copy " + PathText(saved) + ": " + ec.message();
    return false;
  }
  platform::SyncFolder(request.nv_folder);
  return calibration::RemoveFolderTree(aside, error);
}

bool MarkRestorePending(const fs::path& root, const std::string& imei, const fs::path& entry,
                        std::string& error) {
  // Beside the entry, in the folder of the router its content is of.
  const std::string filed = entry.parent_path().filename().string();
  // An entry in root/351234/<stamp> puts the mark in root/351234 whatever `imei` says; an entry
  // whose parent is not a router folder name uses the folder built from `imei`.
  const fs::path router = root / (IsRouterFolderName(filed) ? filed : RouterFolderName(imei));
  // The mark holds only the entry's folder name; a new mark replaces the old one, so a router
  // folder names at most one pending entry.
  const std::string line = entry.filename().string() + "\n";
  const std::vector<std::uint8_t> bytes(line.begin(), line.end());
  return platform::WriteFileDurably(
      router / kPendingFileName, router / (std::string(kPendingFileName) + ".tmp"), bytes, error);
}

namespace {

// The entry the mark in one router folder names, if it is one of that folder's own.
std::optional<fs::path> PendingIn(const fs::path& router) {
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!calibration::ReadFileBounded(router / kPendingFileName, kMaxPendingFileBytes, bytes,
                                    error)) {
    return std::nullopt;
  }
  std::string name(bytes.begin(), bytes.end());
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  // Only the name of one of the router's own entries: nothing in the file can lead elsewhere.
  if (name.empty() || name.front() == '.' || name.find_first_of("/\\:") != std::string::npos) {
    return std::nullopt;
  }
  std::error_code ec;
  const fs::path entry = router / name;
  const auto status = fs::symlink_status(entry, ec);
  // The named entry must be a real folder, not a link or file, or the mark counts as absent.
  if (ec || !fs::is_directory(status)) return std::nullopt;
  return entry;
}

// The folders a router of that IMEI may have: an unidentified one's has an earlier name too.
std::vector<fs::path> RouterFolders(const fs::path& root, const std::string& imei) {
  const std::string name = RouterFolderName(imei);
  // Only an IMEI without digits also searches the folder name earlier versions used.
  if (name != kUnidentifiedFolderName) return {root / name};
  return {root / name, root / kEarlierUnidentifiedFolderName};
}

}  // namespace

std::optional<fs::path> PendingRestore(const fs::path& root, const std::string& imei) {
  if (root.empty()) return std::nullopt;
  for (const auto& router : RouterFolders(root, imei)) {
    // The first folder with a valid mark wins, so the current unidentified folder is asked before
    // the earlier one.
    if (auto entry = PendingIn(router)) return entry;
  }
  return std::nullopt;
}

std::vector<fs::path> AllPendingRestores(const fs::path& root) {
  std::vector<fs::path> out;
  std::error_code ec;
  if (root.empty()) return out;
  for (const auto& router : fs::directory_iterator(root, ec)) {
    // Linked router folders and plain files such as the write probe are skipped.
    if (!router.is_directory(ec) || router.is_symlink(ec)) continue;
    if (auto entry = PendingIn(router.path())) out.push_back(*entry);
  }
  // Sorted so callers see the pending entries in the same order each time.
  std::sort(out.begin(), out.end());
  return out;
}

void ClearRestorePending(const fs::path& root, const std::string& imei) {
  if (root.empty()) return;
  for (const auto& router : RouterFolders(root, imei)) {
    std::error_code ec;
    // remove returns false when there was no mark, so the folder is synced only after a real
    // removal.
    if (!fs::remove(router / kPendingFileName, ec)) continue;
    platform::SyncFolder(router);
  }
}

std::vector<WaitingCalibration> WaitingCalibrations(const fs::path& root, const fs::path& saved,
                                                    const config::DownloadServiceConfig& config) {
  std::vector<WaitingCalibration> waiting;
  for (const auto& entry : AllPendingRestores(root)) {
    // Each entry's identity comes from its own records as CheckBackupFolder reads them, not from
    // the folder it is filed in.
    const auto check = calibration::CheckBackupFolder(entry, config, 0, false);
    waiting.push_back({calibration::IdentityOfBackup(check), entry, true});
  }
  // The saved copy only counts when its record file is a plain file, as HoldsSavedNvRecord checks
  // without opening it.
  if (saved.empty() || !HoldsSavedNvRecord(saved)) return waiting;
  const calibration::RouterIdentity owner =
      calibration::IdentityOfBackup(calibration::CheckBackupFolder(saved, config, 0, false));
  // The saved copy of a router whose update is pending in the archive too is that router's one
  // calibration, not a second candidate.
  const bool archived =
      std::any_of(waiting.begin(), waiting.end(), [&](const WaitingCalibration& w) {
        return calibration::JudgeOwnership(w.owner, owner).ownership ==
               calibration::Ownership::kSame;
      });
  // A saved copy whose owner matches no pending entry is added as a separate candidate, marked as
  // not archived.
  if (!archived) waiting.push_back({owner, saved, false});
  return waiting;
}

}  // namespace velto::update
