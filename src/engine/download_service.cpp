/*
 * Builds and owns the engine's parts, answers per-channel questions by preferring a channel's
 * RouterSession choice over the shared setting, and runs one request through Download. Download
 * checks the channel, clears the session's failure, checks both request paths, dispatches on the
 * mode and settles the failure record at the end. Every notification goes to the sink. Fail both
 * notifies and records, so a step's report and the channel's LastFailure come from one call.
 */
#include "engine/download_service.h"

#include <optional>
#include <stdexcept>
#include <string_view>

#include "commands/channel_service.h"
#include "host/port_finder.h"
#include "platform/path_text.h"

namespace velto::engine {
namespace {

// substr clamps to the text's length, so a text shorter than the prefix just compares unequal.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// `why` is emptied on success, so a caller never sees a sentence left from an earlier check.
bool FitsRequestPath(const std::filesystem::path& path, std::string& why) {
  if (!platform::FitsPathField(path, "The folder path", why)) return false;
  why.clear();
  return true;
}

// Each of the eight sessions is made with its own channel number; the configuration stays
// default-built until LoadConfig or UseConfig.
CDownloadService::CDownloadService(platform::SerialPorts& ports, const platform::Clock& clock)
    : clock_(clock),
      config_(std::make_unique<config::DownloadServiceConfig>()),
      language_(std::make_unique<config::CLanguageManager>()),
      channels_(std::make_unique<CBIWcdmaQualcommService>(ports, clock)) {
  for (int c = 0; c < kChannels; ++c) {
    sessions_[static_cast<std::size_t>(c)] = std::make_unique<RouterSession>(c);
  }
}

// The explicit resets release the configuration, then the hint texts, then the channel object: the
// reverse of the order member destruction alone would use.
CDownloadService::~CDownloadService() {
  config_.reset();
  language_.reset();
  channels_.reset();
}

// A null sink is swapped for the member null sink, so sink_ is never null and the Send methods
// call Notify without a check.
void CDownloadService::SetSink(NotifySink* sink) {
  sink_ = sink != nullptr ? sink : &null_sink_;
}

void CDownloadService::SetPortFinder(host::PortFinder* finder) {
  port_finder_ = finder;
}

RouterSession& CDownloadService::Session(int channel) {
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) {
    // Callers check the channel first; reaching this is a fault of the calling code.
    throw std::out_of_range("there is no channel " + std::to_string(channel));
  }
  return *sessions_[static_cast<std::size_t>(channel)];
}

// Forwards to the non-const overload, which changes nothing, so the channel check lives in one
// place.
const RouterSession& CDownloadService::Session(int channel) const {
  return const_cast<CDownloadService*>(this)->Session(channel);
}

// An invalid channel skips the session, which would throw, and gets the shared finder; that may
// still be null.
host::PortFinder* CDownloadService::port_finder(int channel) const {
  if (CBIWcdmaQualcommService::ValidChannel(channel)) {
    if (host::PortFinder* own = Session(channel).port_finder()) return own;
  }
  return port_finder_;
}

// A deferred lock owns nothing, so a channel whose finder keeps to its own router blocks no other
// channel while it is away.
std::unique_lock<std::recursive_mutex> CDownloadService::HoldPortsWhileAway(int channel) {
  const host::PortFinder* finder = port_finder(channel);
  if (finder != nullptr && finder->KeepsToOneRouter()) return {engine_lock, std::defer_lock};
  return std::unique_lock(engine_lock);
}

bool CDownloadService::OverwritesPartitionTable(int channel) const {
  return config_->overwrite_partition_table != 0 && !Session(channel).partition_table_kept();
}

std::string CDownloadService::ProgrammerFile(int channel) const {
  const std::string& own = Session(channel).programmer_file();
  return own.empty() ? config_->programmer_file : own;
}

// The mutex is recursive, so a thread that already holds it also gets true; the trial lock is
// released on return.
bool CDownloadService::EngineLockFree() {
  std::unique_lock lock(engine_lock, std::try_to_lock);
  return lock.owns_lock();
}

void CDownloadService::SetBackupKeeper(BackupKeeper keeper) {
  backup_keeper_ = std::move(keeper);
}

// A session's own keeper decides alone; with no keeper anywhere the backup is kept.
bool CDownloadService::KeepBackup(const DownloadRequest& request) {
  if (const BackupKeeper own = Session(request.channel).backup_keeper()) return own(request);
  return !backup_keeper_ || backup_keeper_(request);
}

std::string CDownloadService::BackupPackageKey(int channel) const {
  if (CBIWcdmaQualcommService::ValidChannel(channel)) {
    if (auto own = Session(channel).backup_package_key()) return *own;
  }
  return backup_package_key_;
}

// Channel 5 with its own backup folder gives 0, so its files are named as channel 0's; channel 5
// without one gives 5.
int CDownloadService::BackupSlot(int channel) const {
  if (CBIWcdmaQualcommService::ValidChannel(channel) && Session(channel).backup_folder()) return 0;
  return channel;
}

// The run folder that Operation_BackupNV sets for one operation wins over the session's folder,
// which wins over the configuration's root.
std::string CDownloadService::BackupFolder(int channel) const {
  if (CBIWcdmaQualcommService::ValidChannel(channel)) {
    if (auto run = Session(channel).run_folder()) return *run;
    if (auto own = Session(channel).backup_folder()) return *own;
  }
  return config_->backup_root_folder;
}

// Run choices are reset before loading, so they are cleared even when the load fails.
bool CDownloadService::LoadConfig(const std::string& path) {
  for (auto& session : sessions_) session->ResetRunChoices();
  return config_->Load(path);
}

void CDownloadService::UseConfig(config::DownloadServiceConfig config) {
  *config_ = std::move(config);
  for (auto& session : sessions_) session->ResetRunChoices();
}

// OpenChannelPort reads this flag to choose how to open the port.
void CDownloadService::SetLoader(Loader loader) {
  config_->sahara_programmer = loader == Loader::kSahara ? 1 : 0;
}

void CDownloadService::SetProgrammerFile(std::string name) {
  config_->programmer_file = std::move(name);
}

std::int32_t CDownloadService::Download(DownloadRequest& request) {
  SendTrace(request.channel, "CDownloadService::Download Enter");
  // An invalid channel returns -1 before any session is touched, so nothing is recorded as
  // LastFailure.
  if (!CBIWcdmaQualcommService::ValidChannel(request.channel)) {
    SendTrace(request.channel,
              "There is no channel " + std::to_string(request.channel) + "; channels are 0 to 7");
    return -1;
  }
  RouterSession& session = Session(request.channel);
  session.ClearFailure();
  session.set_mode(request.mode);
  // Stays -1 for a path that does not fit or a mode outside ActionMode.
  std::int32_t result = -1;
  std::string why;
  if (!FitsRequestPath(request.version_folder, why) || !FitsRequestPath(request.nv_folder, why)) {
    Fail(request.channel, {Cause::kInternal, "", why}, FailNotice::kTrace);
  } else {
    switch (static_cast<ActionMode>(request.mode)) {
      case ActionMode::kDownload:
        result = Operation_Download(request);
        break;
      case ActionMode::kRepair:
        result = Operation_Repair(request);
        break;
      case ActionMode::kBackupNv:
        result = Operation_BackupNV(request);
        break;
      case ActionMode::kRestoreNv:
        result = Operation_RestoreNV(request);
        break;
      default:
        break;
    }
  }
  // Reached on every path past the channel check, whether the operation ran, was refused for its
  // paths or had an unknown mode.
  session.SettleFailure(result == 0, "The operation failed");
  SendTrace(request.channel, "CDownloadService::Download Leave");
  return result;
}

bool CDownloadService::OpenChannelPort(int channel, int port) {
  CPacket* link = channels_->find_packet(channel);
  // An unknown channel has no link to open.
  if (link == nullptr) return false;
  // Opening and closing are serialised with the windows in which the router leaves USB.
  std::lock_guard lock(engine_lock);
  // Always afresh: after a re-enumeration the old handle is dead even under the same number.
  if (channels_->RunChannelOperation(kOpIsPortOpen, channel) == 0) {
    channels_->RunChannelOperation(kOpClosePort, channel);
  }
  Session(channel).set_open_port(port);
  // With the Sahara loader the port is opened through OpenPortQuiet, otherwise through OpenPort.
  if (config_->sahara_programmer != 0) {
    link->OpenPortQuiet(port);
  } else {
    link->OpenPort(port);
  }
  // The result is whether the link now reports an open port.
  return link->IsPortOpen() != 0;
}

void CDownloadService::SendProgress(int channel, std::int32_t value) {
  Notification n;
  n.kind = NotifyKind::kProgress;
  n.channel = channel;
  n.value = value;
  sink_->Notify(n);
}

void CDownloadService::SendHint(int channel, const std::string& text) {
  Notification n;
  n.kind = NotifyKind::kHint;
  n.channel = channel;
  n.text = text;
  n.log_only = true;
  sink_->Notify(n);
}

void CDownloadService::SendTrace(int channel, const std::string& text) {
  Notification n;
  n.kind = NotifyKind::kTrace;
  n.channel = channel;
  n.text = text;
  sink_->Notify(n);
}

void CDownloadService::SendKey(int channel, const std::string& key) {
  // Only keys starting "ID_ERROR_" go out as traces; every other key becomes a log-only hint, both
  // with the looked-up text.
  if (StartsWith(key, "ID_ERROR_")) {
    SendKeyedTrace(channel, key, KeyText(key));
  } else {
    SendKeyedHint(channel, key, KeyText(key));
  }
}

void CDownloadService::SendKeyedHint(int channel, const std::string& key, const std::string& text) {
  Notification n;
  n.kind = NotifyKind::kHint;
  n.channel = channel;
  n.text = text;
  n.key = key;
  n.log_only = true;
  sink_->Notify(n);
}

void CDownloadService::SendKeyedTrace(int channel, const std::string& key,
                                      const std::string& text) {
  Notification n;
  n.kind = NotifyKind::kTrace;
  n.channel = channel;
  n.text = text;
  n.key = key;
  sink_->Notify(n);
}

std::string CDownloadService::KeyText(const std::string& key) const {
  return language_->Lookup(key);
}

void CDownloadService::Fail(int channel, Failure failure, FailNotice notice,
                            const std::string& shown) {
  // `text` may refer to the failure's own sentence, so the notification is sent before the failure
  // is moved into the session.
  const std::string& text = shown.empty() ? failure.sentence : shown;
  switch (notice) {
    // kKey and kKeyedHint show the key's looked-up text and kKeyedTrace the sentence; `shown` is
    // used only by kTrace and kHint.
    case FailNotice::kKey:
      SendKey(channel, failure.key);
      break;
    case FailNotice::kKeyedTrace:
      SendKeyedTrace(channel, failure.key, failure.sentence);
      break;
    case FailNotice::kKeyedHint:
      SendKeyedHint(channel, failure.key, KeyText(failure.key));
      break;
    case FailNotice::kTrace:
      SendTrace(channel, text);
      break;
    case FailNotice::kHint:
      SendHint(channel, text);
      break;
  }
  // An out-of-range channel is still notified but has no session to record the failure in.
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) return;
  Session(channel).SetFailure(std::move(failure));
}

std::optional<Failure> CDownloadService::LastFailure(int channel) const {
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) return std::nullopt;
  return Session(channel).failure();
}

std::string CDownloadService::LinkReason(int channel) const {
  std::string reason = channels_->GetLastErrorText(channel);
  // An empty error text from the channel object becomes a fixed sentence, so a quoted reason is
  // never blank.
  return reason.empty() ? "the router gave no reason" : reason;
}

Cause CDownloadService::LinkCause(int channel) const {
  switch (channels_->GetLastFault(channel)) {
    case link::LinkFault::kGone:
      return Cause::kGone;
    case link::LinkFault::kGarbled:
      return Cause::kGarbled;
    case link::LinkFault::kRefused:
      return Cause::kRefused;
    case link::LinkFault::kSilent:
    // kSilent and kNone both fall through to the timeout cause below.
    case link::LinkFault::kNone:
      break;
  }
  // A step that failed with nothing on record heard nothing it could read.
  return Cause::kTimeout;
}

Failure CDownloadService::LinkFailure(int channel, std::string key) const {
  return Failure{LinkCause(channel), std::move(key), LinkReason(channel)};
}

CPacket& CDownloadService::packet(int channel) {
  CPacket* link = channels_->find_packet(channel);
  if (link == nullptr) {
    // Callers check the channel first; reaching this is a fault of the calling code.
    throw std::out_of_range("there is no channel " + std::to_string(channel));
  }
  return *link;
}

}  // namespace velto::engine
