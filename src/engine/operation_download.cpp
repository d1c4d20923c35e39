// The download operation: check, back up, flash, reset, restore.
#include <filesystem>
#include <string>
#include <vector>

#include "calibration/backup_folder.h"
#include "commands/packet.h"
#include "engine/programmer_image.h"
#include "engine/restore_steps.h"

namespace velto::engine {
namespace {

// What the backup beside `nv_file` found on the router but could not read, as its manifest lists
// it (nothing when the folder has no manifest).
std::vector<std::string> UnreadCalibrationOf(const std::filesystem::path& nv_file) {
  std::string error;
  const auto manifest = calibration::ReadFolderManifest(nv_file.parent_path(), error);
  return manifest ? calibration::UnreadCalibration(*manifest) : std::vector<std::string>{};
}

}  // namespace

std::int32_t CDownloadService::Operation_Download(DownloadRequest& request) {
  const int c = request.channel;
  SendTrace(c, "CDownloadService::Operation_Download Enter");
  // Refusals: nothing here touches the router.
  if (!config().valid) {
    Fail(c,
         {Cause::kPackage, "",
          "The configuration is not valid" +
              (config().error.empty() ? std::string() : ": " + config().error) +
              "; nothing was done"},
         FailNotice::kTrace);
    return -1;
  }
  if (auto problem = PackageProblem()) {
    Fail(c, std::move(*problem), FailNotice::kTrace);
    return -1;
  }
  // The download loads the package's own programmer, whatever a technician chose for a flash.
  Session(c).set_programmer_file(kFlashProgrammerFile);
  if (Session(c).InBootMode() != 0 || Session(c).InProgrammerMode() != 0) {
    Fail(c,
         {Cause::kState, "",
          "The router is not running its firmware (it waits in its download mode); "
          "a repair run flashes it"},
         FailNotice::kTrace);
    return -1;
  }
  BackupInfo info;
  // A saved backup that would fail the restore is refused now, before the router is flashed.
  if (request.do_backup == 0 && !LoadRestoreInputs(*this, request, info)) return -1;

  SendKey(c, "ID_HINT_START");
  if (config().check_download_mode != 0 && !CheckDownloadMode(c)) {
    Fail(c, LinkFailure(c, "ID_ERROR_NONEDOWNMODE"));
    return -1;
  }
  {
    // Only for its trace: the backup reads the barcode again for itself.
    BackupInfo scratch;
    ReadBarcodeNv(c, scratch.barcode, scratch.barcode_padded);
  }
  if (request.do_backup == 1) {
    if (!BackupBeforeDownload(request, info)) return -1;
    // Calibration the router has but the backup could not read would be erased by the flashing
    // and never written back, while the update reported success: stop before the flash.
    if (const auto unread = UnreadCalibrationOf(info.nv_file); !unread.empty()) {
      Fail(c,
           {Cause::kRefused, "ID_ERROR_BACKUPNV",
            "The router's calibration could not all be read (" + calibration::JoinUnread(unread) +
                "); the router was not flashed, so that nothing of it is lost"},
           FailNotice::kKeyedTrace);
      return -1;
    }
    if (!KeepBackup(request)) {
      Fail(c,
           {Cause::kStorage, "",
            "The calibration backup could not be kept safe; nothing was flashed"},
           FailNotice::kTrace);
      return -1;
    }
  }

  if (!FlashChannel(request)) return -1;
  Session(c).SetModeFlags(0, 0);

  SendKey(c, "ID_HINT_RESETSDP");
  SendProgress(c, 90);
  if (!ResetMobileSDP(request)) {
    Fail(c, Failure{Cause::kGone, "ID_ERROR_RESETSDP", LinkReason(c)});
    return -1;
  }
  if (!EnterFtmWithRetries(c)) return -1;

  std::string version_text;
  if (GetPhoneVersion(c, request.port, version_text) != 0) {
    SoftwareVersions versions;
    packet(c).GetSoftwareVersions(versions);
  }

  if (!CheckRestoreOwner(c, info.nv_file.parent_path())) return -1;
  if (!RestoreWithRetries(*this, request, info)) return -1;
  if (!ClearFtmFlagWithRetries(c)) return -1;
  if (request.do_backup == 0) RemoveRestoredFolder(*this, request);

  SendTrace(c, "CDownloadService::Operation_Download Leave");
  return 0;
}

}  // namespace velto::engine
