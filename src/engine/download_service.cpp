#include "engine/download_service.h"

#include <optional>
#include <stdexcept>
#include <string_view>

#include "commands/channel_service.h"
#include "host/port_finder.h"
#include "platform/path_text.h"

namespace velto::engine {
namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool FitsRequestPath(const std::filesystem::path& path, std::string& why) {
  if (!platform::FitsPathField(path, "The folder path", why)) return false;
  why.clear();
  return true;
}

CDownloadService::CDownloadService(platform::SerialPorts& ports, const platform::Clock& clock)
    : clock_(clock),
      config_(std::make_unique<config::DownloadServiceConfig>()),
      language_(std::make_unique<config::CLanguageManager>()),
      channels_(std::make_unique<CBIWcdmaQualcommService>(ports, clock)) {}

CDownloadService::~CDownloadService() {
  config_.reset();
  language_.reset();
  channels_.reset();
}

void CDownloadService::SetSink(NotifySink* sink) {
  sink_ = sink != nullptr ? sink : &null_sink_;
}

void CDownloadService::SetPortFinder(host::PortFinder* finder) {
  port_finder_ = finder;
}

void CDownloadService::SetPortFinder(int channel, host::PortFinder* finder) {
  if (channel >= 0 && channel < kChannels) channel_finders_[channel] = finder;
}

host::PortFinder* CDownloadService::port_finder(int channel) const {
  if (channel >= 0 && channel < kChannels) {
    if (host::PortFinder* own = channel_finders_[channel]) return own;
  }
  return port_finder_;
}

std::unique_lock<std::recursive_mutex> CDownloadService::HoldPortsWhileAway(int channel) {
  const host::PortFinder* finder = port_finder(channel);
  if (finder != nullptr && finder->KeepsToOneRouter()) return {engine_lock, std::defer_lock};
  return std::unique_lock(engine_lock);
}

std::int32_t CDownloadService::ProgrammerSegment(int channel) const {
  return channel >= 0 && channel < kChannels ? programmer_segments_[channel].load() : 0;
}

void CDownloadService::KeepPartitionTable(int channel) {
  if (channel >= 0 && channel < kChannels) partition_table_kept_[channel] = true;
}

bool CDownloadService::OverwritesPartitionTable(int channel) const {
  const bool kept = channel >= 0 && channel < kChannels && partition_table_kept_[channel];
  return config_->overwrite_partition_table != 0 && !kept;
}

bool CDownloadService::EngineLockFree() {
  std::unique_lock lock(engine_lock, std::try_to_lock);
  return lock.owns_lock();
}

void CDownloadService::SetBackupKeeper(BackupKeeper keeper) {
  backup_keeper_ = std::move(keeper);
}

bool CDownloadService::KeepBackup(const DownloadRequest& request) {
  BackupKeeper own;
  if (request.channel >= 0 && request.channel < kChannels) {
    std::lock_guard lock(channel_backup_mu_);
    own = channel_backups_[request.channel].keeper;
  }
  if (own) return own(request);
  return !backup_keeper_ || backup_keeper_(request);
}

void CDownloadService::SetBackupKeeper(int channel, BackupKeeper keeper) {
  if (channel < 0 || channel >= kChannels) return;
  std::lock_guard lock(channel_backup_mu_);
  channel_backups_[channel].keeper = std::move(keeper);
}

void CDownloadService::SetBackupPackageKey(int channel, std::string key) {
  if (channel < 0 || channel >= kChannels) return;
  std::lock_guard lock(channel_backup_mu_);
  channel_backups_[channel].package_key = std::move(key);
}

std::string CDownloadService::BackupPackageKey(int channel) const {
  if (channel >= 0 && channel < kChannels) {
    std::lock_guard lock(channel_backup_mu_);
    if (const auto& own = channel_backups_[channel].package_key) return *own;
  }
  return backup_package_key_;
}

void CDownloadService::SetBackupFolder(int channel, std::string folder) {
  if (channel < 0 || channel >= kChannels) return;
  std::lock_guard lock(channel_backup_mu_);
  channel_backups_[channel].folder = std::move(folder);
}

int CDownloadService::BackupSlot(int channel) const {
  if (channel >= 0 && channel < kChannels) {
    std::lock_guard lock(channel_backup_mu_);
    if (channel_backups_[channel].folder) return 0;
  }
  return channel;
}

std::string CDownloadService::BackupFolder(int channel) const {
  if (channel >= 0 && channel < kChannels) {
    std::lock_guard lock(channel_backup_mu_);
    if (const auto& own = channel_backups_[channel].folder) return *own;
  }
  return config_->backup_root_folder;
}

bool CDownloadService::LoadConfig(const std::string& path) {
  for (auto& kept : partition_table_kept_) kept = false;
  return config_->Load(path);
}

void CDownloadService::UseConfig(config::DownloadServiceConfig config) {
  *config_ = std::move(config);
  for (auto& kept : partition_table_kept_) kept = false;
}

void CDownloadService::SetLoader(Loader loader) {
  config_->sahara_programmer = loader == Loader::kSahara ? 1 : 0;
}

void CDownloadService::SetProgrammerFile(std::string name) {
  config_->programmer_file = std::move(name);
}

std::int32_t CDownloadService::Download(DownloadRequest& request) {
  SendTrace(request.channel, "CDownloadService::Download Enter");
  ClearFailure(request.channel);
  // Several channels run the same mode side by side; the shared configuration is written only
  // when the mode changes.
  if (config_->mode != request.mode) config_->mode = request.mode;
  std::int32_t result = -1;
  std::string why;
  if (!CBIWcdmaQualcommService::ValidChannel(request.channel)) {
    SendTrace(request.channel,
              "There is no channel " + std::to_string(request.channel) + "; channels are 0 to 7");
  } else if (!FitsRequestPath(request.version_folder, why) ||
             !FitsRequestPath(request.nv_folder, why)) {
    Fail(request.channel, {"", why}, FailNotice::kTrace);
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
  SettleFailure(request.channel, result == 0, "The operation failed");
  SendTrace(request.channel, "CDownloadService::Download Leave");
  return result;
}

bool CDownloadService::OpenChannelPort(int channel, int port) {
  CPacket* link = channels_->find_packet(channel);
  if (link == nullptr) return false;
  // Opening and closing are serialised with the windows in which the router leaves USB.
  std::lock_guard lock(engine_lock);
  // Always afresh: after a re-enumeration the old handle is dead even under the same number.
  if (channels_->RunChannelOperation(kOpIsPortOpen, channel) == 0) {
    channels_->RunChannelOperation(kOpClosePort, channel);
  }
  if (channel >= 0 && channel < kChannels) open_ports_[static_cast<std::size_t>(channel)] = port;
  if (config_->sahara_programmer != 0) {
    link->OpenPortQuiet(port);
  } else {
    link->OpenPort(port);
  }
  return link->IsPortOpen() != 0;
}

int CDownloadService::channel_port(int channel) const {
  if (channel < 0 || channel >= kChannels) return 0;
  return open_ports_[static_cast<std::size_t>(channel)];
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
  const std::string& text = shown.empty() ? failure.sentence : shown;
  switch (notice) {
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
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) return;
  std::lock_guard lock(failure_mu_);
  failures_[static_cast<std::size_t>(channel)] = std::move(failure);
}

void CDownloadService::SettleFailure(int channel, bool succeeded, const char* fallback) {
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) return;
  std::lock_guard lock(failure_mu_);
  auto& failure = failures_[static_cast<std::size_t>(channel)];
  // A step that failed on the way and was tried again successfully is no failure of the whole;
  // a failure that no step recorded still gets a value, so that a caller never finds none.
  if (succeeded) {
    failure.reset();
  } else if (!failure) {
    failure = Failure{"", fallback};
  }
}

std::optional<Failure> CDownloadService::LastFailure(int channel) const {
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) return std::nullopt;
  std::lock_guard lock(failure_mu_);
  return failures_[static_cast<std::size_t>(channel)];
}

void CDownloadService::ClearFailure(int channel) {
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) return;
  std::lock_guard lock(failure_mu_);
  failures_[static_cast<std::size_t>(channel)].reset();
}

std::string CDownloadService::LinkReason(int channel) const {
  std::string reason = channels_->GetLastErrorText(channel);
  return reason.empty() ? "the router gave no reason" : reason;
}

CPacket& CDownloadService::packet(int channel) {
  CPacket* link = channels_->find_packet(channel);
  if (link == nullptr) {
    // Callers check the channel first; reaching this is a fault of the calling code.
    throw std::out_of_range("there is no channel " + std::to_string(channel));
  }
  return *link;
}

std::int32_t CDownloadService::InBootMode(int channel) const {
  return channel >= 0 && static_cast<std::size_t>(channel) < channel_state_size_
             ? in_boot_mode_[static_cast<std::size_t>(channel)].load()
             : 0;
}

std::int32_t CDownloadService::InProgrammerMode(int channel) const {
  return channel >= 0 && static_cast<std::size_t>(channel) < channel_state_size_
             ? in_programmer_mode_[static_cast<std::size_t>(channel)].load()
             : 0;
}

std::int32_t CDownloadService::PhonePresent(int channel) const {
  return channel >= 0 && static_cast<std::size_t>(channel) < channel_state_size_
             ? phone_present_[static_cast<std::size_t>(channel)].load()
             : 0;
}

void CDownloadService::SetModeFlags(int channel, std::int32_t boot, std::int32_t programmer) {
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) return;
  GrowChannelState(channel);
  in_boot_mode_[static_cast<std::size_t>(channel)] = boot;
  in_programmer_mode_[static_cast<std::size_t>(channel)] = programmer;
}

void CDownloadService::SetPhonePresent(int channel, std::int32_t present) {
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) return;
  GrowChannelState(channel);
  phone_present_[static_cast<std::size_t>(channel)] = present;
}

bool CDownloadService::SaharaImagePending(int channel) const {
  return CBIWcdmaQualcommService::ValidChannel(channel) &&
         sahara_image_pending[static_cast<std::size_t>(channel)] != 0;
}

void CDownloadService::SetSaharaImagePending(int channel, bool pending) {
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) return;
  sahara_image_pending[static_cast<std::size_t>(channel)] = pending ? 1 : 0;
}

void CDownloadService::GrowChannelState(int channel) {
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) return;
  std::lock_guard lock(engine_lock);
  const auto wanted = static_cast<std::size_t>(channel) + 1;
  for (std::size_t i = channel_state_size_; i < wanted; ++i) {
    in_boot_mode_[i] = 0;
    in_programmer_mode_[i] = 0;
    phone_present_[i] = 0;
  }
  if (wanted > channel_state_size_) channel_state_size_ = wanted;
}

std::size_t CDownloadService::channel_state_size() const {
  return channel_state_size_;
}

}  // namespace velto::engine
