#pragma once

// The two worker threads: detection (looks for the router every few seconds and reports its
// port and version) and the update, which runs the update road (update/router_update.h) on its
// own thread. Both are portable; the command line and the dialog drive the same object through
// the dialog's worker seam.
//
// Shared state has one writer per flag: the detection worker writes the router's texts and
// DeviceReady, the update worker writes the result. The update worker reads the texts only after
// the detection thread has been joined.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/download_service.h"
#include "engine/notify.h"
#include "host/installers.h"
#include "host/port_discovery.h"
#include "host/web_version.h"
#include "platform/clock.h"
#include "ui/dialog_workers.h"
#include "update/outcome.h"
#include "update/router_update.h"
#include "update/sighting.h"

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

using RouterSighting = update::RouterSighting;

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
  // Waits until the update thread has ended; its outcome.
  update::Outcome JoinUpdate();
  bool UpdateFinished() const { return update_finished_; }

  RouterSighting Sighting() const;
  // The request as the update left it (where the router came back), else as it was given.
  engine::DownloadRequest request() const;

 private:
  void DetectionWorker();
  void DetectionCycle(bool first, bool& last_seen);
  // Waits `ms` (scaled) between cycles, or until detection is asked to stop.
  void PauseDetection(std::uint32_t ms);
  void UpdateWorker();
  void Send(engine::NotifyKind kind, std::int32_t value, const std::string& text);
  std::string PortName(int number) const;

  WorkerParts parts_;
  engine::DownloadRequest request_;  // the detection worker's until the update starts

  std::atomic<bool> stop_detection_{false};     // front end and update worker
  std::atomic<bool> detection_running_{false};  // detection worker
  std::atomic<bool> device_ready_{false};       // detection worker
  std::atomic<bool> update_running_{false};     // front end sets, update worker clears
  std::atomic<bool> stop_update_{false};        // front end
  std::atomic<bool> update_finished_{false};    // update worker

  // The router's texts: written by detection, read by the front end while it runs.
  mutable std::mutex texts_mu_;
  RouterSighting sighting_;

  // The road of the update, made when it starts; its outcome once it has ended.
  std::unique_ptr<update::RouterUpdate> road_;
  update::Outcome outcome_;

  std::thread detection_;
  std::thread update_;
};

}  // namespace velto::ui
