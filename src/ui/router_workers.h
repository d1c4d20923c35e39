#pragma once

// The two worker threads: detection (looks for the router every few seconds and reports its
// port and version) and the update (waits for the router, checks that the package fits, runs the
// engine between the steps before and after it, and keeps the calibration backup of a failed
// update for a later repair). Both are portable; the command line and the dialog drive the same
// object through the dialog's worker seam.
//
// Shared state has one writer per flag: the detection worker writes the router's texts and
// DeviceReady, the update worker writes the result. The update worker reads the texts only after
// the detection thread has been joined.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "calibration/backup_owner.h"
#include "engine/download_service.h"
#include "engine/notify.h"
#include "host/installers.h"
#include "host/port_discovery.h"
#include "host/web_version.h"
#include "platform/clock.h"
#include "ui/dialog_workers.h"

namespace velto::ui {

// What the workers use; everything outlives the workers.
struct WorkerParts {
  engine::CDownloadService& engine;
  host::PortDiscovery& discovery;
  host::Installers& installers;
  host::WebVersionQuery* web = nullptr;  // null: no web query
  const platform::Clock& clock;
  engine::NotifySink* sink = nullptr;  // the front end; null: nobody listens
  // The permanent calibration archive (one folder per router and time); empty: none.
  std::filesystem::path archive_root;
  // Whose saved calibration a repair may write into a router: the dialog's default writes the
  // copy into a router that cannot tell who it is (its users have no other way to repair one
  // stuck in its download mode); the command line asks the user's word for that.
  engine::RestorePolicy restore_policy{};
  // The port the user named (the command line's --port): detection looks at no other. 0: the
  // router is looked for wherever discovery finds it.
  int pinned_port = 0;
  // How the front end names a port to its user; empty: "COM<n>", as the dialog shows it.
  std::function<std::string(int)> port_name{};
  // Ask the router for its version once its update succeeded, before the steps after restart it
  // (one more command: for a front end that shows the version after).
  bool read_version_after = false;
};

// What detection has learned so far, for a front end that shows it.
struct RouterSighting {
  bool device_ready = false;
  int port = 0;
  std::string port_label;
  std::string version_text;
  std::string version_key;
  std::string imei;
  // A router port in download mode (boot loader or flash programmer) seen beside no diagnostic
  // port: a router whose flash did not finish. 0: none.
  int download_port = 0;
  int cycles = 0;
};

inline constexpr std::int32_t kResultSuccess = 0;
inline constexpr std::int32_t kResultPackageMismatch = 1;
inline constexpr std::int32_t kResultFailure = -1;

class RouterWorkers final : public DialogWorkers {
 public:
  // `request`: the start-up's request (mode download, backup on, both folders filled).
  RouterWorkers(WorkerParts parts, engine::DownloadRequest request);
  ~RouterWorkers() override;
  RouterWorkers(const RouterWorkers&) = delete;
  RouterWorkers& operator=(const RouterWorkers&) = delete;

  void StartDetection() override;
  void StopDetection() override;
  bool DetectionRunning() const override { return detection_running_; }
  void SetUpdateRunning() override { update_running_ = true; }
  bool UpdateRunning() const override { return update_running_; }
  void StartUpdate() override;
  void ReleaseRouter() override;

  // Asks a running update to give up. Honoured only while it waits for the router, never once
  // the router's modes are being changed, flashed or restored; returns whether it will be.
  bool RequestUpdateStop();
  // Waits until the detection thread has ended (after StopDetection).
  void JoinDetection();
  // Waits until the update thread has ended; its result code.
  std::int32_t JoinUpdate();
  bool UpdateFinished() const { return update_finished_; }

  RouterSighting Sighting() const;
  const engine::DownloadRequest& request() const { return request_; }
  // Why the last update refused or failed before the engine ran (empty otherwise).
  std::string refusal() const;
  // What made the last update fail, as a value: the worker's refusal (with no key), else what
  // the engine's failing step recorded; nothing after an update that succeeded.
  std::optional<engine::Failure> failure() const;
  // Where the calibration backup of this update was archived (empty when none).
  std::filesystem::path archived() const;
  // The version the router reported once its update succeeded (empty otherwise).
  std::string version_after() const;

 private:
  void DetectionWorker();
  void DetectionCycle(bool first, bool& last_seen);
  void UpdateWorker();
  std::int32_t UpdateRun();
  bool WaitForRouter();
  bool ProbeAfterReset();
  // Repairs the router from a saved calibration folder (the saved copy, or a working copy of an
  // archive entry an unfinished update left pending).
  std::int32_t RepairRun(const std::filesystem::path& folder);
  // Whose the saved copy is (nothing: there is none), judged against what the router gives.
  std::optional<calibration::Ownership> SavedCopyOwner();
  // A working copy of the archive entry that an unfinished update of the router with this IMEI
  // left pending: what a saved copy another router's update replaced, or a temporary folder
  // lost, still holds.
  std::optional<std::filesystem::path> PendingArchiveEntry(const RouterSighting& now);
  // The same for a router that cannot tell who it is, when the archive holds one pending entry.
  std::optional<std::filesystem::path> LonePendingArchiveEntry();
  // A working copy of an archive entry for a repair, which removes the folder it restored from.
  std::optional<std::filesystem::path> RepairCopyOf(const std::filesystem::path& entry);
  // Waits until a port of the router (diagnostic or download) is present; false when stopped.
  bool FindRouterPort();
  // Before the flash: the backup into the archive, the saved copy and the archive's pending
  // mark. False (with the refusal) when any of them cannot be kept.
  bool KeepBackupSafe(const engine::DownloadRequest& request);
  void FinishBackup(std::int32_t result, std::filesystem::file_time_type before);
  // Puts this run's whole backup into the archive; false (with a trace) when it cannot.
  bool ArchiveRunBackup(const std::filesystem::path& folder, std::string& error);
  void ReportProgress(std::int32_t percent);
  void Send(engine::NotifyKind kind, std::int32_t value, const std::string& text);
  void SetRefusal(const std::string& why);
  std::string PortName(int number) const;

  WorkerParts parts_;
  engine::DownloadRequest request_;

  std::atomic<bool> stop_detection_{false};     // front end and update worker
  std::atomic<bool> detection_running_{false};  // detection worker
  std::atomic<bool> device_ready_{false};       // detection worker
  std::atomic<bool> update_running_{false};     // front end sets, update worker clears
  std::atomic<bool> stop_update_{false};        // front end
  std::atomic<bool> stop_allowed_{true};        // update worker: false from the first change
  std::atomic<bool> update_finished_{false};    // update worker
  std::atomic<bool> copy_saved_{false};         // update worker: the keeper saved the copy
  std::atomic<std::int32_t> result_{kResultFailure};

  // The router's texts: written by detection, read by the front end while it runs.
  mutable std::mutex texts_mu_;
  RouterSighting sighting_;
  std::string refusal_;
  std::optional<engine::Failure> engine_failure_;
  std::filesystem::path archived_;
  std::string version_after_;

  std::thread detection_;
  std::thread update_;
};

// Does the package's EFS image hold the router's version key (the key up to its last capital
// V)? Searched twice, `retry_ms` (scaled) apart.
bool EfsVersionMatch(const std::filesystem::path& file, const std::string& key,
                     const platform::Clock& clock, std::uint32_t retry_ms = 500);
// The text EfsVersionMatch searches for: the key up to, not including, its last capital V.
std::string VersionSearchText(const std::string& key);

}  // namespace velto::ui
