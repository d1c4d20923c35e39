#pragma once

// The road of one router's update, once for every front end: from what detection saw to the
// router back in its firmware with its calibration. It waits for the router, checks the package
// and that it fits, decides between an update and the repair of an unfinished one, keeps the
// calibration backup safe before the first partition is written (the archive, the saved copy,
// the pending mark), runs the engine between the steps before and after it, and ends with a
// typed outcome. The dialog's update worker, `velto update` and `velto update --all` all drive
// it; each router of a run has its own.

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "calibration/backup_owner.h"
#include "engine/download_service.h"
#include "engine/notify.h"
#include "host/installers.h"
#include "host/port_discovery.h"
#include "platform/clock.h"
#include "update/outcome.h"
#include "update/saved_backup.h"
#include "update/sighting.h"

namespace velto::update {

// What the road runs on; everything outlives it.
struct RoadParts {
  engine::CDownloadService& engine;
  host::PortDiscovery& discovery;
  host::Installers& installers;
  const platform::Clock& clock;
  engine::NotifySink* sink = nullptr;  // the front end; null: nobody listens
  // The permanent calibration archive (one folder per router and time); empty: none.
  std::filesystem::path archive_root;
  // Whose saved calibration a repair may write into a router.
  engine::RestorePolicy restore_policy{};
  // How the front end names a port to its user; empty: "COM<n>".
  std::function<std::string(int)> port_name{};
  // Ask the router for its version once its update succeeded (one more command: for a front end
  // that shows the version after).
  bool read_version_after = false;
};

class RouterUpdate {
 public:
  // `stop`: the front end's request to give up, honoured only before the router is touched.
  RouterUpdate(RoadParts parts, const std::atomic<bool>& stop);
  RouterUpdate(const RouterUpdate&) = delete;
  RouterUpdate& operator=(const RouterUpdate&) = delete;

  // The whole road for the request (the start-up's: mode download, backup on, both folders
  // filled, the port detection found), from what detection saw of the router; ends with the
  // steps after the download (always, as the router must leave the update's modes) and the
  // outcome. `before_after_steps` is called once the road's own work is done, before those steps.
  Outcome Run(engine::DownloadRequest request, const RouterSighting& seen,
              const std::function<void()>& before_after_steps = {});

  // Whether a stop would still be honoured: false from the first change to the router.
  bool StopAllowed() const { return stop_allowed_; }
  // The request as the road left it (the port where the router came back).
  engine::DownloadRequest request() const;
  // What the road knows of the router now.
  RouterSighting Sighting() const;

 private:
  Outcome Drive();
  Outcome NormalRun();
  // Repairs the router from a saved calibration folder (the saved copy, or a working copy of an
  // archive entry an unfinished update left pending). Nothing when the router needs no repair:
  // it runs its firmware with its calibration in place, and is updated as any other.
  std::optional<Outcome> RepairRun(const std::filesystem::path& folder);
  // For a router that cannot tell who it is: the refusal of the copy of `copy`'s router, with
  // every calibration that could be its, when another router's waits for a repair too. Nothing
  // when it is the only one that could be its.
  std::optional<Outcome> OtherCandidates(const calibration::RouterIdentity& copy);
  // Every calibration that waits for a repair, one per router (WaitingCalibrations).
  std::vector<WaitingCalibration> Waiting();
  Outcome Refused(engine::Cause cause, std::string sentence) const;
  // The engine's failure after an operation that did not succeed (its record, else `fallback`).
  Outcome EngineFailed(const std::optional<engine::Failure>& earlier);
  bool StopRequested() const { return stop_; }

  // Waits until the router answers (storage switch, drivers); false when stopped.
  bool WaitForRouter();
  bool ProbeAfterReset();
  // The router's version key read once more (into the sighting); empty when it gives none.
  std::string ReadVersionKeyAgain();
  // After the last restart: nothing when the router answers in its firmware again with the
  // calibration of this run's archive entry present; else why not.
  std::optional<engine::Failure> RouterBackAfterRestart();
  // Waits until a port of the router (diagnostic or download) is present; false when stopped.
  bool FindRouterPort();
  // Whose the saved copy is (nothing: there is none), judged against what the router gives.
  std::optional<calibration::Ownership> SavedCopyOwner();
  // A working copy of the archive entry that an unfinished update of the router with this IMEI
  // left pending: what a saved copy another router's update replaced, or a temporary folder
  // lost, still holds. Without an IMEI, the one pending entry whose records name the router's
  // ESN or MAC.
  std::optional<std::filesystem::path> PendingArchiveEntry(const std::string& imei);
  // The same for a router that cannot tell who it is, when the archive holds one pending entry.
  std::optional<std::filesystem::path> LonePendingArchiveEntry();
  // A working copy of an archive entry for a repair, which removes the folder it restored from.
  std::optional<std::filesystem::path> RepairCopyOf(const std::filesystem::path& entry);
  // Before the flash: the backup into the archive, the saved copy and the archive's pending
  // mark. False (with the reason kept) when any of them cannot be kept.
  bool KeepBackupSafe(const engine::DownloadRequest& request);
  // Puts this run's whole backup into the archive; false with `error` when it cannot.
  bool ArchiveRunBackup(const std::filesystem::path& folder, std::string& error);
  void FinishBackup(std::filesystem::file_time_type before);
  void ReportProgress(std::int32_t percent);
  std::string PortName(int number) const;

  RoadParts parts_;
  const std::atomic<bool>& stop_;
  std::atomic<bool> stop_allowed_{true};
  bool copy_saved_ = false;  // the keeper saved the copy
  // Why the backup could not be kept before the flash (the keeper's refusal), as the failure.
  std::optional<engine::Failure> keep_failure_;
  NextStep keep_next_ = NextStep::kRunAgain;  // and what finishes it
  // Who the router was when its update began (IMEI, else ESN), for the backup to be checked
  // against before anything is flashed.
  calibration::RouterIdentity start_identity_;

  mutable std::mutex mu_;  // the request and the sighting, read by a front end
  engine::DownloadRequest request_;
  RouterSighting sighting_;
  std::filesystem::path archived_;
};

}  // namespace velto::update
