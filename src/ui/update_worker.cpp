// The update worker: from the press of Update to the final result.
#include <fstream>
#include <system_error>
#include <vector>

#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"
#include "ui/router_workers.h"
#include "ui/saved_backup.h"

namespace velto::ui {
namespace {

namespace fs = std::filesystem;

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
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::error_code ec;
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
  const auto backup_before = RecordFileTime(request_);
  const std::int32_t result = UpdateRun();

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
  if (seen.version_key.empty() && seen.imei.empty() && HasSavedNvBackup(request_)) {
    return RepairRun();
  }
  if (!device_ready_ && !WaitForRouter()) {
    SetRefusal("stopped while waiting for the router; it was not touched");
    return kResultFailure;
  }
  std::string version;
  parts_.engine.GetPhoneVersion(request_.channel, request_.port, version);

  const RouterSighting now = Sighting();
  const fs::path efs_image = request_.version_folder / "efs.mbn";
  if (!EfsVersionMatch(efs_image, now.version_key, parts_.clock)) {
    SetRefusal("the package does not fit the router (version key \"" + now.version_key + "\")");
    return kResultPackageMismatch;
  }
  // The backup's manifest names the package it was taken for by the key both share.
  parts_.engine.backup_package_key = VersionSearchText(now.version_key);
  // A saved copy is what an earlier update of a router left when it failed; that update may
  // have rewritten the router's file system already. A router that still tells its IMEI (it
  // lives outside what a flash rewrites on some units) is repaired from its own saved copy too:
  // a fresh backup of it could hold the values the failed flash left, not its calibration.
  if (HasSavedNvBackup(request_) && (now.imei.empty() || (SavedBackupImei(request_) == now.imei))) {
    return RepairRun();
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
    SetRefusal("the router did not come back after its reset on " + std::string("COM") +
               std::to_string(request_.port));
    return kResultFailure;
  }
  // The backup goes into the archive the moment it is whole, before the first partition is
  // written: whatever the flash does to the router, a copy outside the temporary folder exists.
  struct KeeperGuard {
    engine::CDownloadService& engine;
    ~KeeperGuard() { engine.SetBackupKeeper({}); }
  } guard{parts_.engine};
  parts_.engine.SetBackupKeeper(
      [this](const engine::DownloadRequest& r) { return ArchiveRunBackup(r.nv_folder); });
  return parts_.engine.Download(request_);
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
  parts_.clock.Pause(5000);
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
      sighting_.port_label = "COM" + std::to_string(found);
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

std::int32_t RouterWorkers::RepairRun() {
  stop_allowed_ = false;
  engine::DownloadRequest copy = request_;
  copy.mode = static_cast<std::int32_t>(engine::ActionMode::kRepair);
  copy.do_backup = 0;
  copy.nv_folder = SavedBackupFolder(request_);
  std::string version;
  parts_.engine.GetPhoneVersion(copy.channel, copy.port, version);
  ReportProgress(1);
  const std::int32_t result = parts_.engine.Download(copy);
  request_.port = copy.port;  // where the router came back
  return result;
}

bool RouterWorkers::ArchiveRunBackup(const fs::path& folder) {
  std::string error;
  const fs::path entry = ArchiveBackup(parts_.archive_root, folder, Sighting().imei, error);
  if (entry.empty()) {
    parts_.engine.SendTrace(request_.channel, "archive calibration fail: " + error);
    return false;
  }
  std::lock_guard lock(texts_mu_);
  archived_ = entry;
  return true;
}

void RouterWorkers::FinishBackup(std::int32_t result, fs::file_time_type before) {
  if (request_.mode != static_cast<std::int32_t>(engine::ActionMode::kDownload)) return;
  // Only a backup this run took, and whole, is worth keeping: a run that never read the router,
  // or read it after an earlier run had already cost it its calibration, must not replace the
  // saved copy with stale or partial values.
  const auto after = RecordFileTime(request_);
  if (after == fs::file_time_type::min() || after == before) return;
  if (!calibration::CheckBackupFolder(request_.nv_folder, parts_.engine.config(), 0, false).ok) {
    return;
  }
  // Archived already when the backup was taken, unless the run ended before its flash.
  if (archived().empty()) ArchiveRunBackup(request_.nv_folder);
  if (result == kResultSuccess) return;
  const std::string imei = Sighting().imei;
  std::string error;
  if (!SaveNvBackup(request_, parts_.archive_root, imei, error)) {
    parts_.engine.SendTrace(request_.channel, error);
  }
}

}  // namespace velto::ui
