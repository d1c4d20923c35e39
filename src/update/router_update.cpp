// The road of one router's update: from what detection saw to the final outcome.
#include "update/router_update.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"
#include "engine/router_waits.h"
#include "platform/path_text.h"
#include "update/saved_backup.h"
#include "update/version_fit.h"

namespace velto::update {
namespace {

namespace fs = std::filesystem;
using engine::Cause;

// How long a router is given to leave its storage mode after the switch.
constexpr std::uint32_t kStorageSwitchWaitMs = 5000;
// How long the router is looked for after the reset of the steps before the download.
constexpr std::uint32_t kAfterResetSearchMs = 60000;

fs::file_time_type RecordFileTime(const engine::DownloadRequest& request) {
  std::error_code ec;
  const auto time = fs::last_write_time(request.nv_folder / calibration::NvFileName(0), ec);
  return ec ? fs::file_time_type::min() : time;
}

}  // namespace

RouterUpdate::RouterUpdate(RoadParts parts, const std::atomic<bool>& stop)
    : parts_(std::move(parts)), stop_(stop) {}

engine::DownloadRequest RouterUpdate::request() const {
  std::lock_guard lock(mu_);
  return request_;
}

RouterSighting RouterUpdate::Sighting() const {
  std::lock_guard lock(mu_);
  return sighting_;
}

std::string RouterUpdate::PortName(int number) const {
  return parts_.port_name ? parts_.port_name(number) : "COM" + std::to_string(number);
}

void RouterUpdate::ReportProgress(std::int32_t percent) {
  if (parts_.sink == nullptr) return;
  engine::Notification n;
  n.kind = engine::NotifyKind::kProgress;
  n.channel = request_.channel;
  n.value = percent;
  parts_.sink->Notify(n);
}

Outcome RouterUpdate::Refused(Cause cause, std::string sentence) const {
  Outcome out;
  out.result = cause == Cause::kNoFit ? Result::kNoFit : Result::kFailed;
  out.failure = engine::Failure{cause, "", std::move(sentence)};
  out.touched = !stop_allowed_;
  if (cause == Cause::kNoFit || cause == Cause::kPackage) out.next = NextStep::kNone;
  return out;
}

Outcome RouterUpdate::EngineFailed(const std::optional<engine::Failure>& earlier) {
  Outcome out;
  out.touched = true;
  if (keep_failure_) {
    out.failure = keep_failure_;
    out.next = keep_next_;
    return out;
  }
  out.failure = parts_.engine.LastFailure(request_.channel);
  // An operation that recorded no reason of its own: what went wrong before it is the reason.
  if (earlier && (!out.failure || out.failure->cause == Cause::kInternal)) out.failure = earlier;
  return out;
}

Outcome RouterUpdate::Run(engine::DownloadRequest request, const RouterSighting& seen,
                          const std::function<void()>& before_after_steps) {
  {
    std::lock_guard lock(mu_);
    request_ = std::move(request);
    sighting_ = seen;
  }
  const auto backup_before = RecordFileTime(request_);
  Outcome outcome = Drive();
  if (outcome.ok() && parts_.read_version_after) {
    // Asked before the steps after, which end with the router's restart.
    std::string first, ninth;
    if (parts_.engine.ReadDisplayVersions(request_.channel, first, ninth)) {
      outcome.version_after = first;
    }
  }
  if (before_after_steps) before_after_steps();
  // Always, with the request itself (not a repair's copy), also after a refusal: the router
  // leaves the update's modes.
  parts_.engine.AfterDownload(request_);
  // The update ends with the router back in its firmware, answering, its calibration there.
  if (outcome.ok()) {
    if (auto missing = RouterBackAfterRestart()) {
      outcome.result = Result::kFailed;
      outcome.failure = std::move(missing);
    }
  }
  if (outcome.ok()) ReportProgress(100);
  FinishBackup(backup_before);
  std::lock_guard lock(mu_);
  outcome.archived = archived_;
  return outcome;
}

Outcome RouterUpdate::Drive() {
  const RouterSighting seen = Sighting();
  // Nothing tells who the router is, and a saved copy waits for a repair: the router is repaired
  // from it at once (it may be one that waits in its download mode, which gives no identity).
  if (seen.version_key.empty() && seen.imei.empty()) {
    if (HasSavedNvBackup(request_)) {
      if (auto repaired = RepairRun(SavedBackupFolder(request_))) return *repaired;
    }
    // The saved copy may be gone with the temporary folder: the archive still knows which
    // update did not finish, when only one did.
    if (seen.download_port != 0) {
      if (const auto lone = LonePendingArchiveEntry()) {
        if (auto repaired = RepairRun(*lone)) return *repaired;
      }
    }
  }
  if (!seen.device_ready && !WaitForRouter()) {
    return Refused(Cause::kStopped, "stopped while waiting for the router; it was not touched");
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
    if (auto repaired = RepairRun(SavedBackupFolder(request_))) return *repaired;
  }
  if (const auto pending = PendingArchiveEntry(now.imei)) {
    if (auto repaired = RepairRun(*pending)) return *repaired;
  }

  // The fit is judged only on a key the router gave: one read that went unanswered (during
  // detection, say) is asked again, and a router that still gives none is not judged at all.
  const std::string key = now.version_key.empty() ? ReadVersionKeyAgain() : now.version_key;
  if (key.empty()) {
    return Refused(Cause::kTimeout,
                   "the router's version could not be read, so whether the package fits it is not "
                   "known; it was not touched");
  }
  const fs::path efs_image = request_.version_folder / "efs.mbn";
  if (!EfsVersionMatch(efs_image, key, parts_.clock)) {
    return Refused(Cause::kNoFit,
                   "the package does not fit the router (version key \"" + key + "\")");
  }
  // The backup's manifest names the package it was taken for by the key both share.
  parts_.engine.Session(request_.channel).SetBackupPackageKey(VersionSearchText(key));
  // A router that gives no IMEI and a saved copy: the repair from it, under the restore policy,
  // unless the copy is plainly another router's (that one is kept for its own router).
  if (now.imei.empty() && saved_owner && saved_owner != calibration::Ownership::kOther) {
    if (auto repaired = RepairRun(SavedBackupFolder(request_))) return *repaired;
  }
  return NormalRun();
}

Outcome RouterUpdate::NormalRun() {
  if (StopRequested()) {
    return Refused(Cause::kStopped, "stopped before the update began; the router was not touched");
  }
  // A package that lacks a file the download needs would fail only after the router's reset.
  if (auto problem = parts_.engine.PackageProblem()) {
    return Refused(Cause::kPackage, problem->sentence + "; the router was not touched");
  }
  std::string why;
  if (!CheckArchiveWritable(parts_.archive_root, why)) {
    return Refused(Cause::kStorage, "the calibration backup could not be kept safe (" + why +
                                        "); the router was not touched");
  }
  const int channel = request_.channel;
  // Who the router is as its update begins: what detection read, else what it says now.
  start_identity_ = {};
  start_identity_.imei = Sighting().imei;
  if (start_identity_.imei.empty()) start_identity_ = parts_.engine.ReadRouterIdentity(channel);
  stop_allowed_ = false;
  std::string version;
  parts_.engine.GetPhoneVersion(channel, request_.port, version);
  ReportProgress(1);
  // Its failure is no reason to stop (the download checks what it needs itself), but it is the
  // reason when nothing later says more.
  std::optional<engine::Failure> before;
  if (parts_.engine.BeforeDownload(request_) != 0) before = parts_.engine.LastFailure(channel);
  // The steps before end with a reset: the router leaves USB and comes back, possibly under
  // another number. The download starts from a fresh probe of the router that came back, not
  // from what was known before the reset.
  if (!ProbeAfterReset()) {
    Outcome out;
    out.touched = true;
    out.failure = engine::Failure{
        Cause::kGone, "",
        "the router did not come back after its reset on " + PortName(request_.port)};
    if (before) out.failure->sentence += " (" + before->sentence + ")";
    return out;
  }
  // The backup is kept safe the moment it is whole, before the first partition is written:
  // whatever the flash does to the router, or to this program, a copy exists that the next run
  // repairs the router from. The channel's own keeper: another router's update keeps its backups
  // with its own road.
  struct KeeperGuard {
    engine::RouterSession& session;
    ~KeeperGuard() { session.SetBackupKeeper({}); }
  } guard{parts_.engine.Session(channel)};
  guard.session.SetBackupKeeper(
      [this](const engine::DownloadRequest& r) { return KeepBackupSafe(r); });
  engine::DownloadRequest request = this->request();
  const std::int32_t result = parts_.engine.Download(request);
  {
    std::lock_guard lock(mu_);
    request_ = request;
  }
  if (result != 0) return EngineFailed(before);
  if (copy_saved_) {
    // The calibration is back in the router: nothing is left to repair.
    std::string error;
    if (!RemoveSavedCopy(request_, error)) parts_.engine.SendTrace(channel, error);
    ClearRestorePending(parts_.archive_root, Sighting().imei);
  }
  Outcome out;
  out.result = Result::kUpdated;
  out.touched = true;
  return out;
}

bool RouterUpdate::KeepBackupSafe(const engine::DownloadRequest& request) {
  // The calibration just read must be the router's this update began with: a router that was
  // swapped, or a port that became another router's, is never flashed under this backup.
  const auto backup = calibration::CheckBackupFolder(
      request.nv_folder, parts_.engine.config(), parts_.engine.BackupSlot(request.channel), false);
  // A router that has lost its calibration (an earlier flash took its IMEI and every item with
  // it) has nothing to back up: an empty backup saved as its calibration would hide the archived
  // one, and a flash would gain nothing. Its repair is from the one pending entry that names
  // what it still says, found before the update began; with none, it is left as it is.
  if (calibration::HoldsNoCalibration(backup)) {
    keep_failure_ = engine::Failure{
        Cause::kState, "",
        "the router holds no calibration (no IMEI record, none of its calibration items), and no "
        "calibration waiting for a repair names what it still says (" +
            calibration::DescribeIdentity(start_identity_) +
            "); nothing was backed up and the router was not flashed"};
    keep_next_ = NextStep::kRestoreArchived;
    parts_.engine.SendTrace(request.channel, keep_failure_->sentence);
    return false;
  }
  const auto verdict =
      calibration::JudgeOwnership(calibration::IdentityOfContent(backup), start_identity_);
  if (verdict.ownership == calibration::Ownership::kOther) {
    keep_failure_ = engine::Failure{
        Cause::kIdentity, "",
        "the calibration just backed up is not of the router this update began with (" +
            verdict.evidence + "); the router was not flashed"};
    parts_.engine.SendTrace(request.channel, keep_failure_->sentence);
    return false;
  }
  const std::string imei = Sighting().imei;
  std::string error;
  bool kept = ArchiveRunBackup(request.nv_folder, error) &&
              SaveNvBackup(request, parts_.archive_root, imei, error);
  if (kept) {
    copy_saved_ = true;
    fs::path archived;
    {
      std::lock_guard lock(mu_);
      archived = archived_;
    }
    kept = MarkRestorePending(parts_.archive_root, imei, archived, error);
  }
  if (!kept) {
    parts_.engine.SendTrace(request.channel, "archive calibration fail: " + error);
    keep_failure_ = engine::Failure{Cause::kStorage, "",
                                    "the calibration backup could not be kept safe (" + error +
                                        "); the router was not flashed"};
  }
  return kept;
}

std::optional<calibration::Ownership> RouterUpdate::SavedCopyOwner() {
  if (!HasSavedNvBackup(request_)) return std::nullopt;
  const auto check =
      calibration::CheckBackupFolder(SavedBackupFolder(request_), parts_.engine.config(),
                                     parts_.engine.BackupSlot(request_.channel), false);
  return calibration::JudgeOwnership(calibration::IdentityOfBackup(check),
                                     parts_.engine.ReadRouterIdentity(request_.channel))
      .ownership;
}

std::vector<WaitingCalibration> RouterUpdate::Waiting() {
  const fs::path saved = HasSavedNvBackup(request_) ? SavedBackupFolder(request_) : fs::path();
  return WaitingCalibrations(parts_.archive_root, saved, parts_.engine.config());
}

std::optional<fs::path> RouterUpdate::PendingArchiveEntry(const std::string& imei) {
  if (!imei.empty()) {
    const auto entry = PendingRestore(parts_.archive_root, imei);
    return entry ? RepairCopyOf(*entry) : std::nullopt;
  }
  // A flash can erase the IMEI item: the router is then found by what it still says (its ESN,
  // its MAC) among the pending entries' own records, and only where one entry alone is its.
  const calibration::RouterIdentity router = parts_.engine.ReadRouterIdentity(request_.channel);
  if (!calibration::HasIdentity(router)) return std::nullopt;
  std::vector<fs::path> its;
  for (const auto& w : Waiting()) {
    if (w.archived &&
        calibration::JudgeOwnership(w.owner, router).ownership == calibration::Ownership::kSame) {
      its.push_back(w.folder);
    }
  }
  return its.size() == 1 ? RepairCopyOf(its.front()) : std::nullopt;
}

std::optional<fs::path> RouterUpdate::LonePendingArchiveEntry() {
  const auto pending = AllPendingRestores(parts_.archive_root);
  return pending.size() == 1 ? RepairCopyOf(pending.front()) : std::nullopt;
}

std::optional<fs::path> RouterUpdate::RepairCopyOf(const fs::path& entry) {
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

bool RouterUpdate::ProbeAfterReset() {
  const std::uint64_t end = parts_.clock.NowMs() + parts_.clock.Scaled(kAfterResetSearchMs);
  do {
    int port = 0;
    if (parts_.discovery.FindDiagOrDownloadPort(port)) {
      {
        std::lock_guard lock(mu_);
        request_.port = port;
      }
      parts_.engine.Session(request_.channel).ForgetProbe();
      std::string version;
      if (parts_.engine.GetPhoneVersion(request_.channel, port, version) == 0) return true;
    }
    parts_.clock.Pause(500);
  } while (parts_.clock.NowMs() < end);
  return false;
}

std::string RouterUpdate::ReadVersionKeyAgain() {
  if (request_.port == 0) return {};
  std::string first, ninth;
  if (!parts_.engine.ReadDisplayVersions(request_.channel, first, ninth) || ninth.empty())
    return {};
  std::lock_guard lock(mu_);
  sighting_.version_key = ninth;
  if (sighting_.version_text.empty()) sighting_.version_text = first;
  return ninth;
}

std::optional<engine::Failure> RouterUpdate::RouterBackAfterRestart() {
  const int gone_from = request_.port;
  engine::AnnounceWait(parts_.engine, request_.channel, "to come back in its firmware",
                       parts_.clock.Scaled(kAfterResetSearchMs));
  if (!ProbeAfterReset()) {
    return engine::Failure{Cause::kGone, "",
                           "the router did not come back in its firmware after its last restart "
                           "(it was on " +
                               PortName(gone_from) + ")"};
  }
  fs::path copy;
  {
    std::lock_guard lock(mu_);
    copy = archived_;
  }
  if (copy.empty()) return std::nullopt;
  const auto check = calibration::CheckBackupFolder(
      copy, parts_.engine.config(), parts_.engine.BackupSlot(request_.channel), false);
  if (check.ok && !calibration::CalibrationItems(check).empty() &&
      !parts_.engine.CalibrationPresent(request_.channel, check)) {
    // The next run repairs it from this entry, as from any update that did not finish.
    std::string error;
    if (!MarkRestorePending(parts_.archive_root, Sighting().imei, copy, error)) {
      parts_.engine.SendTrace(request_.channel, error);
    }
    return engine::Failure{Cause::kState, "",
                           "the router came back after its last restart without its calibration "
                           "(the copy is in " +
                               platform::PathText(copy) + ")"};
  }
  return std::nullopt;
}

bool RouterUpdate::WaitForRouter() {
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
  while (!StopRequested()) {
    const bool usb_seen = parts_.discovery.IsUsbDiskPresent();
    int found = 0;
    const bool registry_found = parts_.discovery.FindDiagPortInRegistry(found);
    if (registry_found) {
      std::lock_guard lock(mu_);
      request_.port = found;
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
        std::lock_guard lock(mu_);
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

bool RouterUpdate::FindRouterPort() {
  while (!StopRequested()) {
    int port = 0;
    if (parts_.discovery.FindDiagOrDownloadPort(port)) {
      std::lock_guard lock(mu_);
      request_.port = port;
      return true;
    }
    parts_.clock.Pause(1000);
  }
  return false;
}

std::optional<Outcome> RouterUpdate::RepairRun(const fs::path& folder) {
  // A router that waits in its download mode shows no diagnostic port; the saved copy alone
  // does not say where it is.
  if ((request_.port == 0 || parts_.discovery.IsRouterPortGone(request_.port)) &&
      !FindRouterPort()) {
    return Refused(Cause::kStopped, "stopped while waiting for the router; it was not touched");
  }
  engine::DownloadRequest copy = request();
  copy.mode = static_cast<std::int32_t>(engine::ActionMode::kRepair);
  copy.do_backup = 0;
  copy.nv_folder = folder;
  std::string version;
  parts_.engine.Session(copy.channel).ForgetProbe();
  parts_.engine.GetPhoneVersion(copy.channel, copy.port, version);
  // Whose calibration the folder is, judged before anything is written; the engine judges the
  // same again before it restores, and once more when the router answers after the flash.
  const auto check = calibration::CheckBackupFolder(folder, parts_.engine.config(),
                                                    parts_.engine.BackupSlot(copy.channel), false);
  engine::RouterSession& session = parts_.engine.Session(copy.channel);
  const bool runs_firmware = session.InBootMode() == 0 && session.InProgrammerMode() == 0;
  // A router that runs its firmware with its calibration in place is no router to repair: a
  // copy written over it would replace what it holds now, archived nowhere. It is updated as
  // any other, its own backup first.
  if (runs_firmware && session.PhonePresent() != 0 && check.ok &&
      parts_.engine.CalibrationPresent(copy.channel, check)) {
    parts_.engine.SendTrace(copy.channel,
                            "The router runs its firmware with its calibration in place: it is "
                            "updated, not repaired from " +
                                folder.string());
    return std::nullopt;
  }
  std::string note;
  if (const auto refusal = parts_.engine.BackupOwnerRefusal(copy.channel, check, note)) {
    return Refused(Cause::kIdentity, *refusal);
  }
  // A router that cannot say who it is takes a copy only when no other router's calibration
  // waits for a repair too: the tool never chooses between two.
  if (!calibration::HasIdentity(parts_.engine.ReadRouterIdentity(copy.channel))) {
    if (auto others = OtherCandidates(calibration::IdentityOfBackup(check))) return others;
  }
  if (StopRequested()) {
    return Refused(Cause::kStopped, "stopped before the repair began; the router was not touched");
  }
  stop_allowed_ = false;
  ReportProgress(1);
  const std::int32_t result = parts_.engine.Download(copy);
  {
    std::lock_guard lock(mu_);
    request_.port = copy.port;  // where the router came back
  }
  if (result != 0) return EngineFailed(std::nullopt);
  // Whatever was pending for the copy's own router is back in it (the engine checked, once the
  // router answered after the flash, that it is that router).
  ClearRestorePending(parts_.archive_root, calibration::IdentityOfBackup(check).imei);
  std::string error;
  if (folder != SavedBackupFolder(request_) && check.manifest &&
      SavedBackupImei(request_) == check.manifest->imei && !RemoveSavedCopy(request_, error)) {
    parts_.engine.SendTrace(request_.channel, error);
  }
  Outcome out;
  out.result = Result::kRepaired;
  out.touched = true;
  return out;
}

std::optional<Outcome> RouterUpdate::OtherCandidates(const calibration::RouterIdentity& copy) {
  const std::vector<WaitingCalibration> waiting = Waiting();
  std::string list;
  for (const auto& w : waiting) {
    if (calibration::JudgeOwnership(w.owner, copy).ownership == calibration::Ownership::kSame) {
      continue;
    }
    list += (list.empty() ? "" : "; ") + calibration::DescribeIdentity(w.owner) + " in " +
            platform::PathText(w.folder);
  }
  if (list.empty()) return std::nullopt;
  Outcome out = Refused(Cause::kIdentity,
                        "the router cannot say who it is, and the calibration of " +
                            calibration::DescribeIdentity(copy) +
                            " is not the only one waiting for a repair (also " + list +
                            "); nothing was written: the tool does not choose between routers");
  out.next = NextStep::kChooseCopy;
  for (const auto& w : waiting) {
    out.candidates.push_back({calibration::DescribeIdentity(w.owner), w.folder});
  }
  return out;
}

bool RouterUpdate::ArchiveRunBackup(const fs::path& folder, std::string& error) {
  const fs::path entry = ArchiveBackup(parts_.archive_root, folder, Sighting().imei, error);
  if (entry.empty()) return false;
  std::lock_guard lock(mu_);
  archived_ = entry;
  return true;
}

void RouterUpdate::FinishBackup(fs::file_time_type before) {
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
  bool archived = false;
  {
    std::lock_guard lock(mu_);
    archived = !archived_.empty();
  }
  std::string error;
  if (!archived && !ArchiveRunBackup(request_.nv_folder, error)) {
    parts_.engine.SendTrace(request_.channel, "archive calibration fail: " + error);
  }
}

}  // namespace velto::update
