/*
 * Helpers for the restore end of a run. The backup folder is checked and turned into BackupInfo,
 * the engine's restore is retried with the port reopened, and the folder is deleted afterwards;
 * nothing here keeps state.
 */
#include "engine/restore_steps.h"

#include <algorithm>
#include <cstring>

#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"

namespace velto::engine {
namespace {

namespace cal = calibration;

constexpr int kRestoreRetries = 3;
constexpr std::uint32_t kRestoreRetryWaitMs = 10000;
constexpr std::uint32_t kFolderRemovalWaitMs = 500;

// True only for nv_option 2 with a non-zero ufi_device; it decides whether the folder check must
// include a MAC.
bool MacRestored(const config::DownloadServiceConfig& cfg) {
  return cfg.nv_option == 2 && cfg.ufi_device != 0;
}

}  // namespace

bool IsZeroMac(const std::array<char, 13>& mac) {
  // The count of 13 takes in the terminator, so the text must be exactly twelve '0' characters.
  return std::strncmp(mac.data(), "000000000000", 13) == 0;
}

bool LoadRestoreInputs(CDownloadService& engine, const DownloadRequest& request, BackupInfo& info) {
  const int c = request.channel;
  const bool need_mac = MacRestored(engine.config());
  const auto check =
      cal::CheckBackupFolder(request.nv_folder, engine.config(), engine.BackupSlot(c), need_mac);
  if (!check.ok) {
    for (const auto& problem : check.problems) engine.SendTrace(c, problem);
    engine.Fail(c,
                {Cause::kStorage, "ID_ERROR_RESTORENV",
                 "The backup in " + request.nv_folder.string() +
                     " fails its check; nothing was written to the router"},
                FailNotice::kTrace);
    return false;
  }
  if (!engine.CheckBackupOwner(c, check)) return false;
  // When no MAC is needed or the check found none, info.mac and info.mac_valid are left as the
  // caller set them.
  if (need_mac && check.mac) {
    info.mac = *check.mac;
    // The saved MAC decides as the MAC read before a download would: a router that had no
    // address gets none of the address-derived settings rewritten.
    info.mac_valid = !IsZeroMac(info.mac);
  }
  // The record file of this channel, as the backup of this channel names it.
  info.nv_file = request.nv_folder / cal::NvFileName(engine.BackupSlot(c));
  return true;
}

bool RestoreWithRetries(CDownloadService& engine, DownloadRequest& request, BackupInfo& info) {
  const int c = request.channel;
  if (engine.RestoreAfterDownload(request, info)) return true;
  // The first attempt does not reopen the port; up to three more follow, so at most four restores
  // and three 10000 ms pauses, the last one before false is returned.
  for (int retry = 1; retry <= kRestoreRetries; ++retry) {
    engine.OpenChannelPort(c, request.port);
    if (engine.RestoreAfterDownload(request, info)) return true;
    engine.SendTrace(c, "恢复nv失败，重新恢复!");
    engine.clock().Pause(kRestoreRetryWaitMs);
  }
  return false;
}

void RemoveRestoredFolder(CDownloadService& engine, const DownloadRequest& request) {
  engine.clock().Pause(kFolderRemovalWaitMs);
  std::string error;
  if (!cal::RemoveFolderTree(request.nv_folder, error)) {
    engine.SendTrace(request.channel, "The restored backup folder stays: " + error);
  }
}

}  // namespace velto::engine
