#pragma once

// RouterSession: everything that is one router's own while the engine works on it, kept on the
// router's channel. Several routers are updated side by side, each on its own thread; nothing one
// router's run writes here is read by another's. The engine keeps one session per channel and
// only what is truly shared besides (the package's configuration, the lock, the sink).

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "commands/packet.h"
#include "engine/failure.h"

namespace velto::host {
class PortFinder;
}

namespace velto::engine {

struct DownloadRequest;

class RouterSession {
 public:
  // Called once a download's calibration backup is whole and before anything is flashed. A false
  // answer ends the run there: a backup that could not be kept safe is no ground for a flash.
  using BackupKeeper = std::function<bool(const DownloadRequest&)>;

  explicit RouterSession(int channel) : channel_(channel) {}
  RouterSession(const RouterSession&) = delete;
  RouterSession& operator=(const RouterSession&) = delete;

  int channel() const { return channel_; }

  // --- what the probe learnt: the router's state and its version record ---
  std::int32_t InBootMode() const { return in_boot_mode_; }
  std::int32_t InProgrammerMode() const { return in_programmer_mode_; }
  std::int32_t PhonePresent() const { return phone_present_; }
  void SetModeFlags(std::int32_t boot, std::int32_t programmer) {
    in_boot_mode_ = boot;
    in_programmer_mode_ = programmer;
  }
  void SetPhonePresent(std::int32_t present) { phone_present_ = present; }
  // The next probe asks the router afresh instead of confirming what the last one found (after
  // a restart, or a port that may now be another router's).
  void ForgetProbe() { phone_present_ = 0; }
  // Whether the channel's Sahara boot ROM asked for an image (rather than offering its memory).
  bool SaharaImagePending() const { return sahara_image_pending_; }
  void SetSaharaImagePending(bool pending) { sahara_image_pending_ = pending; }
  // Whether the boot ROM's unasked Sahara hello was read by the probe that is running: it is the
  // router's answer then. Taking it clears it.
  void NoteSaharaHello(bool seen) { sahara_hello_seen_ = seen; }
  bool TakeSaharaHello() { return sahara_hello_seen_.exchange(false); }
  SoftwareVersions VersionRecord() const;
  void SetVersionRecord(const SoftwareVersions& record);
  // The number the channel's port was last opened on (0: never), so that a wait can watch it.
  int open_port() const { return open_port_; }
  void set_open_port(int port) { open_port_ = port; }

  // --- the run's own choices, which the package's configuration does not settle ---
  // The action the run performs (ActionMode), for the steps whose progress depends on it.
  std::int32_t mode() const { return mode_; }
  void set_mode(std::int32_t mode) { mode_ = mode; }
  // The programmer file this run's flash loads in place of the package's own choice (empty:
  // the configuration's).
  const std::string& programmer_file() const { return programmer_file_; }
  void set_programmer_file(std::string name) { programmer_file_ = std::move(name); }
  // The load segment of the last DMSS programmer sent (0: none yet).
  std::int32_t programmer_segment() const { return programmer_segment_; }
  void set_programmer_segment(std::int32_t segment) { programmer_segment_ = segment; }
  // Whether the flash keeps the router's partition table: a router whose calibration was backed
  // up keeps its table from then on.
  bool partition_table_kept() const { return partition_table_kept_; }
  void KeepPartitionTable() { partition_table_kept_ = true; }
  // Bytes of the repair's urgent images written so far; runs on across a repair's rounds.
  std::uint64_t urgent_bytes() const { return urgent_bytes_; }
  void set_urgent_bytes(std::uint64_t bytes) { urgent_bytes_ = bytes; }
  // Forgets the choices of an earlier run: a new package was loaded.
  void ResetRunChoices();

  // --- where the router's backups go and who keeps them ---
  void SetBackupKeeper(BackupKeeper keeper);
  BackupKeeper backup_keeper() const;
  void SetBackupPackageKey(std::string key);
  std::optional<std::string> backup_package_key() const;
  void SetBackupFolder(std::string folder);
  std::optional<std::string> backup_folder() const;
  // The folder one operation's backup goes into in place of the others (a backup-only run's own);
  // the files keep the channel's slot in their names.
  void SetRunFolder(std::optional<std::string> folder);
  std::optional<std::string> run_folder() const;

  // --- how the router is found again after it leaves USB ---
  void SetPortFinder(host::PortFinder* finder) { finder_ = finder; }
  host::PortFinder* port_finder() const { return finder_; }

  // --- the last failure of the run ---
  void SetFailure(Failure failure);
  std::optional<Failure> failure() const;
  void ClearFailure();
  // Ends an operation's record: cleared when it succeeded, else kept, or `fallback` when no step
  // recorded one.
  void SettleFailure(bool succeeded, const char* fallback);

 private:
  const int channel_;
  std::atomic<std::int32_t> in_boot_mode_{0};
  std::atomic<std::int32_t> in_programmer_mode_{0};
  std::atomic<std::int32_t> phone_present_{0};
  std::atomic<bool> sahara_image_pending_{false};
  std::atomic<bool> sahara_hello_seen_{false};
  std::atomic<int> open_port_{0};
  std::atomic<std::int32_t> mode_{0};
  std::atomic<std::int32_t> programmer_segment_{0};
  std::atomic<bool> partition_table_kept_{false};
  std::atomic<std::uint64_t> urgent_bytes_{0};
  std::atomic<host::PortFinder*> finder_{nullptr};
  // Written and read by the run's own thread only.
  std::string programmer_file_;

  // Read by a front end's thread while the run's thread writes them.
  mutable std::mutex mu_;
  SoftwareVersions version_record_{};
  BackupKeeper keeper_;
  std::optional<std::string> package_key_;
  std::optional<std::string> folder_;
  std::optional<std::string> run_folder_;
  std::optional<Failure> failure_;
};

}  // namespace velto::engine
