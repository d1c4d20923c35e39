// The backup-only and restore-only operations: the calibration alone, without a download.
#include <random>

#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"
#include "commands/packet.h"
#include "engine/download_service.h"
#include "engine/nv_backup.h"
#include "engine/step_text.h"
#include "platform/temp_folder.h"

namespace velto::engine {
namespace {

namespace cal = calibration;
namespace fs = std::filesystem;

// A folder of the tool's own under the temporary folder, removed with everything in it.
class WorkingCopy {
 public:
  WorkingCopy() {
    std::random_device random;
    const fs::path temp = platform::TemporaryFolder(unusable_);
    if (!temp.empty()) {
      path_ = temp / ("velto-restore-" + std::to_string(random()) + "-" + std::to_string(random()));
    }
  }
  ~WorkingCopy() {
    std::string ignored;
    if (!path_.empty()) cal::RemoveFolderTree(path_, ignored);
  }
  WorkingCopy(const WorkingCopy&) = delete;
  WorkingCopy& operator=(const WorkingCopy&) = delete;
  // Empty when there is no temporary folder to make it in (`unusable` says why).
  const fs::path& path() const { return path_; }
  const std::string& unusable() const { return unusable_; }

 private:
  fs::path path_;
  std::string unusable_;
};

}  // namespace

std::int32_t CDownloadService::Operation_BackupNV(DownloadRequest& request) {
  const int c = request.channel;
  // The backup goes into the request's folder for this operation only.
  RouterSession& session = Session(c);
  session.set_mode(request.mode);
  struct RunFolder {
    RouterSession& session;
    ~RunFolder() { session.SetRunFolder(std::nullopt); }
  } run_folder{session};
  if (!request.nv_folder.empty()) session.SetRunFolder(request.nv_folder.string());
  BackupInfo backup_info;
  if (!BackupBeforeDownload(request, backup_info)) return -1;
  const fs::path folder =
      backup_info.nv_file.empty() ? fs::path(BackupFolder(c)) : backup_info.nv_file.parent_path();
  // The backup already holds "wifi_mac" with these bytes unless the NV option saved nothing.
  std::vector<std::uint8_t> held;
  std::string error;
  const std::vector<std::uint8_t> mac(backup_info.mac.begin(), backup_info.mac.end());
  const bool mac_held =
      cal::ReadFileBounded(folder / cal::kMacFileName, cal::kMacFileSize, held, error) &&
      held == mac;
  if (!mac_held && !SaveMacFile(folder, backup_info.mac, *this, c)) return -1;
  // A backup without calibration the router has is no backup of this router: it fails, naming
  // what is missing, and the folder keeps what could be read.
  const auto manifest = cal::ReadFolderManifest(folder, error);
  if (const auto unread = manifest ? cal::UnreadCalibration(*manifest) : std::vector<std::string>{};
      !unread.empty()) {
    Fail(c,
         {Cause::kRefused, "ID_ERROR_BACKUPNV",
          "The router's calibration could not all be read: " + cal::JoinUnread(unread) +
              " missing from the backup"},
         FailNotice::kKeyedTrace);
    return -1;
  }
  return 0;
}

std::int32_t CDownloadService::Operation_RestoreNV(DownloadRequest& request) {
  const int c = request.channel;
  Session(c).set_mode(request.mode);
  BackupInfo info;
  const bool need_mac = config().nv_option == 2 && config().ufi_device != 0;

  // The restore reads a copy of the user's folder, checked as a whole before anything of it
  // reaches the router; the user's folder is never changed or removed.
  cal::RecoverInterruptedSwap(request.nv_folder);
  WorkingCopy work;
  std::string error = work.unusable();
  if (work.path().empty() || !cal::CopyBackupFolder(request.nv_folder, work.path(), error)) {
    Fail(c, {Cause::kStorage, "ID_ERROR_RESTORENV", error}, FailNotice::kTrace);
    return -1;
  }
  const auto check = cal::CheckBackupFolder(work.path(), config(), BackupSlot(c), need_mac);
  if (!check.ok) {
    for (const auto& problem : check.problems) SendTrace(c, problem);
    Fail(c,
         {Cause::kStorage, "ID_ERROR_RESTORENV",
          "The backup in " + request.nv_folder.string() +
              " is damaged; nothing was written to the router"},
         FailNotice::kTrace);
    return -1;
  }
  if (!CheckBackupOwner(c, check)) return -1;
  if (need_mac) info.mac = *check.mac;
  info.nv_file = work.path() / cal::NvFileName(BackupSlot(c));
  if (!RestoreAfterDownload(request, info)) return -1;
  SendKey(c, "ID_SUCCESS_RESTORENV");
  return 0;
}

}  // namespace velto::engine
