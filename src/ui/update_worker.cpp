// The update worker: from the press of Update to the final result.
#include <fstream>
#include <system_error>
#include <vector>

#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"
#include "calibration/backup_owner.h"
#include "commands/packet.h"
#include "engine/router_waits.h"
#include "ui/router_workers.h"
#include "ui/saved_backup.h"

namespace velto::ui {
namespace {

namespace fs = std::filesystem;

// How long a router is given to leave its storage mode after the switch.
constexpr std::uint32_t kStorageSwitchWaitMs = 5000;

fs::file_time_type RecordFileTime(const engine::DownloadRequest& request) {
  std::error_code ec;
  const auto time = fs::last_write_time(request.nv_folder / calibration::NvFileName(0), ec);
  return ec ? fs::file_time_type::min() : time;
}

// Whether `window` holds `needle`, with the window's zero bytes read as spaces.
bool WindowHolds(std::vector<char>& window, std::size_t size, const std::string& needle) {
  for (std::size_t k = 0; k < size; ++k) {
    if (window[k] == '\0') window[k] = ' ';
  }
  return std::string_view(window.data(), size).find(needle) != std::string_view::npos;
}

bool SearchOnce(const fs::path& file, const std::string& needle) {
  constexpr std::size_t kWindow = 1024;
  std::error_code ec;
  // Only a plain file: opening a FIFO would wait for a writer that never comes.
  if (!fs::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const auto size = fs::file_size(file, ec);
  if (ec) return false;
  const std::size_t step = kWindow - (needle.size() + 18);
  std::vector<char> window(kWindow);
  std::uint64_t offset = 0;
  for (; offset + kWindow <= size; offset += step) {
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(window.data(), kWindow)) return false;
    if (WindowHolds(window, kWindow, needle)) return true;
  }
  // The file's last bytes that no whole window covered (all of a file shorter than a window)
  // are searched too: a key there is in the package all the same.
  if (offset < size) {
    const std::uint64_t start = size > kWindow ? size - kWindow : 0;
    const auto length = static_cast<std::size_t>(size - start);
    in.clear();
    in.seekg(static_cast<std::streamoff>(start));
    if (!in.read(window.data(), static_cast<std::streamsize>(length))) return false;
    if (WindowHolds(window, length, needle)) return true;
  }
  return false;
}

}  // namespace

std::string VersionSearchText(const std::string& key) {
  const auto v = key.rfind('V');
  return v == std::string::npos ? key : key.substr(0, v);
}

bool EfsVersionMatch(const fs::path& file, const std::string& key, const platform::Clock& clock,
                     std::uint32_t retry_ms) {
  const std::string needle = VersionSearchText(key);
  // A text this long cannot be found by overlapping windows of 1,024 bytes.
  if (needle.empty() || needle.size() >= 1006) return false;
  if (SearchOnce(file, needle)) return true;
  clock.Pause(retry_ms);
  return SearchOnce(file, needle);
}

RouterWorkers::RouterWorkers(WorkerParts parts, engine::DownloadRequest request)
    : parts_(parts), request_(std::move(request)) {}

RouterWorkers::~RouterWorkers() {
  stop_detection_ = true;
  stop_update_ = true;
  JoinDetection();
  if (update_.joinable()) update_.join();
}

void RouterWorkers::StartUpdate() {
  if (update_.joinable()) return;  // one update per program run
  update_running_ = true;
  update_ = std::thread([this] { UpdateWorker(); });
}

std::int32_t RouterWorkers::JoinUpdate() {
  if (update_.joinable()) update_.join();
  return result_;
}

bool RouterWorkers::RequestUpdateStop() {
  stop_update_ = true;
  return stop_allowed_;
}

void RouterWorkers::ReleaseRouter() {
  if (update_running_ || request_.port == 0) return;
  if (parts_.engine.OpenChannelPort(request_.channel, request_.port)) {
    parts_.engine.AfterDownload(request_);
  }
}

std::string RouterWorkers::refusal() const {
  std::lock_guard lock(texts_mu_);
  return refusal_;
}

std::optional<engine::Failure> RouterWorkers::failure() const {
  std::lock_guard lock(texts_mu_);
  if (!refusal_.empty()) return engine::Failure{"", refusal_};
  return engine_failure_;
}

std::string RouterWorkers::version_after() const {
  std::lock_guard lock(texts_mu_);
  return version_after_;
}

fs::path RouterWorkers::archived() const {
  std::lock_guard lock(texts_mu_);
  return archived_;
}

void RouterWorkers::SetRefusal(const std::string& why) {
  std::lock_guard lock(texts_mu_);
  refusal_ = why;
}

void RouterWorkers::Send(engine::NotifyKind kind, std::int32_t value, const std::string& text) {
  if (parts_.sink == nullptr) return;
  engine::Notification n;
  n.kind = kind;
  n.channel = request_.channel;
  n.value = value;
  n.text = text;
  parts_.sink->Notify(n);
}

void RouterWorkers::ReportProgress(std::int32_t percent) {
  Send(engine::NotifyKind::kProgress, percent, {});
}

void RouterWorkers::UpdateWorker() {
  update_running_ = true;
  stop_detection_ = true;
  // The detection thread writes the request's port and the texts: it must have ended before
  // this thread reads them.
  JoinDetection();
  // Routers updated side by side share the engine and its policy: it is set before their
  // threads start and only read here.
  const engine::RestorePolicy& policy = parts_.engine.restore_policy();
  if (policy.other_router != parts_.restore_policy.other_router ||
      policy.unidentified_router != parts_.restore_policy.unidentified_router) {
    parts_.engine.SetRestorePolicy(parts_.restore_policy);
  }
  const auto backup_before = RecordFileTime(request_);
  const std::int32_t result = UpdateRun();
  {
    // Taken before AfterDownload, which starts a record of its own.
    std::lock_guard lock(texts_mu_);
    engine_failure_ =
        result == kResultSuccess ? std::nullopt : parts_.engine.LastFailure(request_.channel);
  }

  if (result == kResultSuccess && parts_.read_version_after) {
    // Asked before the steps after, which end with the router's restart.
    std::string first, ninth;
    if (parts_.engine.ReadDisplayVersions(request_.channel, first, ninth)) {
      std::lock_guard lock(texts_mu_);
      version_after_ = first;
    }
  }
  update_running_ = false;
  parts_.engine.AfterDownload(request_);
  if (result == kResultSuccess) {
    ReportProgress(100);
  }
  FinishBackup(result, backup_before);
  result_ = result;
  update_finished_ = true;
  Send(engine::NotifyKind::kResult, result, {});
}

std::int32_t RouterWorkers::UpdateRun() {
  const RouterSighting seen = Sighting();
  // Nothing tells who the router is, and a saved copy waits for a repair: the router is repaired
  // from it at once (it may be one that waits in its download mode, which gives no identity).
  if (seen.version_key.empty() && seen.imei.empty()) {
    if (HasSavedNvBackup(request_)) return RepairRun(SavedBackupFolder(request_));
    // The saved copy may be gone with the temporary folder: the archive still knows which
    // update did not finish, when only one did.
    if (seen.download_port != 0) {
      if (const auto lone = LonePendingArchiveEntry()) return RepairRun(*lone);
    }
  }
  if (!device_ready_ && !WaitForRouter()) {
    SetRefusal("stopped while waiting for the router; it was not touched");
    return kResultFailure;
  }
  std::string version;
  parts_.engine.GetPhoneVersion(request_.channel, request_.port, version);

  const RouterSighting now = Sighting();
  // Whose the saved copy is, if there is one: this router's, another's, or nobody can tell.
  const std::optional<calibration::Ownership> saved_owner = SavedCopyOwner();
  // An update of this router whose flash began and whose calibration never came back: the router
  // is repaired from what was saved for it, whatever version it reports now. A fresh backup
  // would hold what the interrupted flash left, not its calibration.
  if (saved_owner == calibration::Ownership::kSame && SavedCopyFlashStarted(request_)) {
    return RepairRun(SavedBackupFolder(request_));
  }
  if (const auto pending = PendingArchiveEntry(now)) return RepairRun(*pending);

  const fs::path efs_image = request_.version_folder / "efs.mbn";
  if (!EfsVersionMatch(efs_image, now.version_key, parts_.clock)) {
    SetRefusal("the package does not fit the router (version key \"" + now.version_key + "\")");
    return kResultPackageMismatch;
  }
  // The backup's manifest names the package it was taken for by the key both share.
  parts_.engine.SetBackupPackageKey(request_.channel, VersionSearchText(now.version_key));
  // A router that gives no IMEI and a saved copy: the repair from it, under the restore policy,
  // unless the copy is plainly another router's (that one is kept for its own router).
  if (now.imei.empty() && saved_owner && saved_owner != calibration::Ownership::kOther) {
    return RepairRun(SavedBackupFolder(request_));
  }
  if (stop_update_) {
    SetRefusal("stopped before the update began; the router was not touched");
    return kResultFailure;
  }
  std::string why;
  if (!CheckArchiveWritable(parts_.archive_root, why)) {
    SetRefusal("the calibration backup could not be kept safe (" + why +
               "); the router was not touched");
    return kResultFailure;
  }
  stop_allowed_ = false;
  parts_.engine.GetPhoneVersion(request_.channel, request_.port, version);
  ReportProgress(1);
  parts_.engine.BeforeDownload(request_);
  // The steps before end with a reset: the router leaves USB and comes back, possibly under
  // another number. The download starts from a fresh probe of the router that came back, not
  // from what was known before the reset.
  if (!ProbeAfterReset()) {
    SetRefusal("the router did not come back after its reset on " + PortName(request_.port));
    return kResultFailure;
  }
  // The backup is kept safe the moment it is whole, before the first partition is written:
  // whatever the flash does to the router, or to this program, a copy exists that the next run
  // repairs the router from.
  // The channel's own keeper: another router's update keeps its backups with its own worker.
  struct KeeperGuard {
    engine::CDownloadService& engine;
    int channel;
    ~KeeperGuard() { engine.SetBackupKeeper(channel, {}); }
  } guard{parts_.engine, request_.channel};
  parts_.engine.SetBackupKeeper(
      request_.channel, [this](const engine::DownloadRequest& r) { return KeepBackupSafe(r); });
  const std::int32_t result = parts_.engine.Download(request_);
  if (result == kResultSuccess && copy_saved_) {
    // The calibration is back in the router: nothing is left to repair.
    std::string error;
    if (!RemoveSavedCopy(request_, error)) parts_.engine.SendTrace(request_.channel, error);
    ClearRestorePending(parts_.archive_root, now.imei);
  }
  return result;
}

bool RouterWorkers::KeepBackupSafe(const engine::DownloadRequest& request) {
  const std::string imei = Sighting().imei;
  std::string error;
  bool kept = ArchiveRunBackup(request.nv_folder, error) &&
              SaveNvBackup(request, parts_.archive_root, imei, error);
  if (kept) {
    copy_saved_ = true;
    kept = MarkRestorePending(parts_.archive_root, imei, archived(), error);
  }
  if (!kept) {
    parts_.engine.SendTrace(request.channel, "archive calibration fail: " + error);
    SetRefusal("the calibration backup could not be kept safe (" + error +
               "); the router was not flashed");
  }
  return kept;
}

std::optional<calibration::Ownership> RouterWorkers::SavedCopyOwner() {
  if (!HasSavedNvBackup(request_)) return std::nullopt;
  const auto check =
      calibration::CheckBackupFolder(SavedBackupFolder(request_), parts_.engine.config(),
                                     parts_.engine.BackupSlot(request_.channel), false);
  return calibration::JudgeOwnership(calibration::IdentityOfBackup(check),
                                     parts_.engine.ReadRouterIdentity(request_.channel))
      .ownership;
}

std::optional<fs::path> RouterWorkers::PendingArchiveEntry(const RouterSighting& now) {
  if (now.imei.empty()) return std::nullopt;
  const auto entry = PendingRestore(parts_.archive_root, now.imei);
  return entry ? RepairCopyOf(*entry) : std::nullopt;
}

std::optional<fs::path> RouterWorkers::LonePendingArchiveEntry() {
  const auto pending = AllPendingRestores(parts_.archive_root);
  return pending.size() == 1 ? RepairCopyOf(pending.front()) : std::nullopt;
}

std::optional<fs::path> RouterWorkers::RepairCopyOf(const fs::path& entry) {
  // The repair removes the folder it restored from; an archive entry is never removed.
  const fs::path copy = request_.nv_folder / (std::string(kSavedFolderName) + ".new");
  std::error_code ec;
  fs::remove_all(copy, ec);
  std::string error;
  if (!calibration::CopyBackupFolder(entry, copy, error)) {
    parts_.engine.SendTrace(
        request_.channel, "cannot copy the pending archive entry " + entry.string() + ": " + error);
    return std::nullopt;
  }
  parts_.engine.SendTrace(request_.channel, "The update begun on " + entry.filename().string() +
                                                " did not finish: the router is repaired from "
                                                "the backup it archived, " +
                                                entry.string());
  return copy;
}

bool RouterWorkers::ProbeAfterReset() {
  const std::uint64_t end = parts_.clock.NowMs() + parts_.clock.Scaled(60000);
  do {
    int port = 0;
    if (parts_.discovery.FindDiagOrDownloadPort(port)) {
      request_.port = port;
      parts_.engine.SetPhonePresent(request_.channel, 0);
      std::string version;
      if (parts_.engine.GetPhoneVersion(request_.channel, port, version) == 0) return true;
    }
    parts_.clock.Pause(500);
  } while (parts_.clock.NowMs() < end);
  return false;
}

bool RouterWorkers::WaitForRouter() {
  parts_.installers.RunStorageModeSwitch();
  ReportProgress(1);
  if (parts_.engine.packet(request_.channel).link_timing() == link::LinkTiming::kFast) {
    // The switch is done once the router shows its diagnostic port; one still a disk gets the
    // whole wait before the search below runs the switch again.
    const engine::WaitBound bound(parts_.clock, parts_.clock.Scaled(kStorageSwitchWaitMs));
    bound.Until([&] {
      int port = 0;
      return parts_.discovery.FindDiagPortInRegistry(port);
    });
  } else {
    parts_.clock.Pause(kStorageSwitchWaitMs);
  }
  ReportProgress(2);
  bool installer_started = false;
  while (!stop_update_) {
    const bool usb_seen = parts_.discovery.IsUsbDiskPresent();
    int found = 0;
    const bool registry_found = parts_.discovery.FindDiagPortInRegistry(found);
    if (registry_found) {
      request_.port = found;
      std::lock_guard lock(texts_mu_);
      sighting_.port = found;
      sighting_.port_label = PortName(found);
    }
    if ((usb_seen || registry_found) && request_.port != 0) {
      parts_.engine.OpenChannelPort(request_.channel, request_.port);
      std::string version;
      if (parts_.engine.GetPhoneVersion(request_.channel, request_.port, version) == 0) {
        // What detection could not read: the key the package check needs and the IMEI.
        const std::string imei = parts_.engine.ReadImeiText(request_.channel);
        std::string first, ninth;
        parts_.engine.ReadDisplayVersions(request_.channel, first, ninth);
        std::lock_guard lock(texts_mu_);
        if (!ninth.empty()) sighting_.version_key = ninth;
        if (!imei.empty()) sighting_.imei = imei;
        return true;
      }
      if (!installer_started) {
        installer_started = true;
        parts_.installers.InstallDrivers();
      }
    } else if (usb_seen || registry_found) {
      parts_.installers.RunStorageModeSwitch();
    }
    parts_.clock.Pause(1000);
  }
  return false;
}

bool RouterWorkers::FindRouterPort() {
  while (!stop_update_) {
    int port = 0;
    if (parts_.discovery.FindDiagOrDownloadPort(port)) {
      request_.port = port;
      return true;
    }
    parts_.clock.Pause(1000);
  }
  return false;
}

std::int32_t RouterWorkers::RepairRun(const fs::path& folder) {
  // A router that waits in its download mode shows no diagnostic port; the saved copy alone
  // does not say where it is.
  if ((request_.port == 0 || parts_.discovery.IsRouterPortGone(request_.port)) &&
      !FindRouterPort()) {
    SetRefusal("stopped while waiting for the router; it was not touched");
    return kResultFailure;
  }
  stop_allowed_ = false;
  engine::DownloadRequest copy = request_;
  copy.mode = static_cast<std::int32_t>(engine::ActionMode::kRepair);
  copy.do_backup = 0;
  copy.nv_folder = folder;
  std::string version;
  parts_.engine.SetPhonePresent(copy.channel, 0);
  parts_.engine.GetPhoneVersion(copy.channel, copy.port, version);
  // Whose calibration the folder is, judged before anything is written; the engine judges the
  // same again before it restores.
  const auto check = calibration::CheckBackupFolder(folder, parts_.engine.config(),
                                                    parts_.engine.BackupSlot(copy.channel), false);
  std::string note;
  if (const auto refusal = parts_.engine.BackupOwnerRefusal(copy.channel, check, note)) {
    SetRefusal(*refusal);
    return kResultFailure;
  }
  ReportProgress(1);
  const std::int32_t result = parts_.engine.Download(copy);
  request_.port = copy.port;  // where the router came back
  if (result == kResultSuccess) {
    // Whatever was pending for this router is back in it.
    ClearRestorePending(parts_.archive_root, calibration::IdentityOfBackup(check).imei);
    std::string error;
    if (folder != SavedBackupFolder(request_) && check.manifest &&
        SavedBackupImei(request_) == check.manifest->imei && !RemoveSavedCopy(request_, error)) {
      parts_.engine.SendTrace(request_.channel, error);
    }
  }
  return result;
}

bool RouterWorkers::ArchiveRunBackup(const fs::path& folder, std::string& error) {
  const fs::path entry = ArchiveBackup(parts_.archive_root, folder, Sighting().imei, error);
  if (entry.empty()) return false;
  std::lock_guard lock(texts_mu_);
  archived_ = entry;
  return true;
}

void RouterWorkers::FinishBackup(std::int32_t result, fs::file_time_type before) {
  (void)result;
  if (request_.mode != static_cast<std::int32_t>(engine::ActionMode::kDownload)) return;
  // Only a backup this run took, and whole, is worth archiving: a run that never read the router,
  // or read it after an earlier run had already cost it its calibration, must not add stale or
  // partial values.
  const auto after = RecordFileTime(request_);
  if (after == fs::file_time_type::min() || after == before) return;
  if (!calibration::CheckBackupFolder(request_.nv_folder, parts_.engine.config(), 0, false).ok) {
    return;
  }
  // Archived already when the flash was about to begin; a run that ended before keeps its
  // backup in the archive too. The saved copy for a repair exists only from the flash's start:
  // a router whose flash never began still holds its calibration.
  std::string error;
  if (archived().empty() && !ArchiveRunBackup(request_.nv_folder, error)) {
    parts_.engine.SendTrace(request_.channel, "archive calibration fail: " + error);
  }
}

}  // namespace velto::ui
