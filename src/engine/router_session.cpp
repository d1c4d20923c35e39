/*
 * Implements RouterSession's mutex-guarded members. Each getter copies its field under mu_, so a
 * front end's thread gets a consistent snapshot while the run's thread keeps writing. A returned
 * BackupKeeper can also be called without holding the lock.
 */
#include "engine/router_session.h"

namespace velto::engine {

SoftwareVersions RouterSession::VersionRecord() const {
  std::lock_guard lock(mu_);
  return version_record_;
}

void RouterSession::SetVersionRecord(const SoftwareVersions& record) {
  std::lock_guard lock(mu_);
  version_record_ = record;
}

// Takes no lock: the atomics need none and programmer_file_ belongs to the run's thread, so this
// must run on that thread. Mode, open port, probe flags and the locked fields survive it.
void RouterSession::ResetRunChoices() {
  partition_table_kept_ = false;
  programmer_segment_ = 0;
  urgent_bytes_ = 0;
  programmer_file_.clear();
}

void RouterSession::SetBackupKeeper(BackupKeeper keeper) {
  std::lock_guard lock(mu_);
  keeper_ = std::move(keeper);
}

RouterSession::BackupKeeper RouterSession::backup_keeper() const {
  std::lock_guard lock(mu_);
  return keeper_;
}

void RouterSession::SetBackupPackageKey(std::string key) {
  std::lock_guard lock(mu_);
  package_key_ = std::move(key);
}

std::optional<std::string> RouterSession::backup_package_key() const {
  std::lock_guard lock(mu_);
  return package_key_;
}

void RouterSession::SetBackupFolder(std::string folder) {
  std::lock_guard lock(mu_);
  folder_ = std::move(folder);
}

std::optional<std::string> RouterSession::backup_folder() const {
  std::lock_guard lock(mu_);
  return folder_;
}

void RouterSession::SetRunFolder(std::optional<std::string> folder) {
  std::lock_guard lock(mu_);
  run_folder_ = std::move(folder);
}

std::optional<std::string> RouterSession::run_folder() const {
  std::lock_guard lock(mu_);
  return run_folder_;
}

void RouterSession::SetFailure(Failure failure) {
  std::lock_guard lock(mu_);
  failure_ = std::move(failure);
}

std::optional<Failure> RouterSession::failure() const {
  std::lock_guard lock(mu_);
  return failure_;
}

void RouterSession::ClearFailure() {
  std::lock_guard lock(mu_);
  failure_.reset();
}

void RouterSession::SettleFailure(bool succeeded, const char* fallback) {
  std::lock_guard lock(mu_);
  // A step that failed on the way and was tried again successfully is no failure of the whole;
  // a failure that no step recorded still gets a value, so that a caller never finds none.
  if (succeeded) {
    failure_.reset();
  } else if (!failure_) {
    // Example: a failed operation with no recorded failure gets Cause::kInternal, an empty second
    // field and `fallback` as the third; an already recorded failure is left as it is.
    failure_ = Failure{Cause::kInternal, "", fallback};
  }
}

}  // namespace velto::engine
