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
#include <mutex>
#include <string>
#include <thread>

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
};

// What detection has learned so far, for a front end that shows it.
struct RouterSighting {
  bool device_ready = false;
  int port = 0;
  std::string port_label;
  std::string version_text;
  std::string version_key;
  std::string imei;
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
  // Where the calibration backup of this update was archived (empty when none).
  std::filesystem::path archived() const;

 private:
  void DetectionWorker();
  void DetectionCycle(bool first, bool& last_seen);
  void UpdateWorker();
  std::int32_t UpdateRun();
  bool WaitForRouter();
  bool ProbeAfterReset();
  std::int32_t RepairRun();
  void FinishBackup(std::int32_t result, std::filesystem::file_time_type before);
  // Puts this run's whole backup into the archive; false (with a trace) when it cannot.
  bool ArchiveRunBackup(const std::filesystem::path& folder);
  void ReportProgress(std::int32_t percent);
  void Send(engine::NotifyKind kind, std::int32_t value, const std::string& text);
  void SetRefusal(const std::string& why);

  WorkerParts parts_;
  engine::DownloadRequest request_;

  std::atomic<bool> stop_detection_{false};     // front end and update worker
  std::atomic<bool> detection_running_{false};  // detection worker
  std::atomic<bool> device_ready_{false};       // detection worker
  std::atomic<bool> update_running_{false};     // front end sets, update worker clears
  std::atomic<bool> stop_update_{false};        // front end
  std::atomic<bool> stop_allowed_{true};        // update worker: false from the first change
  std::atomic<bool> update_finished_{false};    // update worker
  std::atomic<std::int32_t> result_{kResultFailure};

  // The router's texts: written by detection, read by the front end while it runs.
  mutable std::mutex texts_mu_;
  RouterSighting sighting_;
  std::string refusal_;
  std::filesystem::path archived_;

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
