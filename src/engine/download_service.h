#pragma once

// CDownloadService: the update engine. It owns the package's configuration, the hint texts, the
// channel device object and one RouterSession per channel (what is one router's own while the
// engine works on it), and runs one operation on one channel. Every step reports through the
// notification sink it is given.
//
// Two result conventions: the operations a front end calls (Download, the Operation_ entries,
// GetPhoneVersion, BeforeDownload, AfterDownload) return 0 for success and -1 for failure, the
// steps inside them a bool; why something failed is the channel's LastFailure, a Failure with a
// cause. The operations live in files of their own under engine/; this header is the one list of
// them.

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "calibration/backup_owner.h"
#include "commands/packet.h"
#include "config/download_config.h"
#include "config/language_manager.h"
#include "engine/failure.h"
#include "engine/notify.h"
#include "engine/router_session.h"
#include "platform/clock.h"
#include "platform/serial_device.h"

namespace velto {
class CBIWcdmaQualcommService;
class CPacket;
namespace host {
class PortFinder;
}
}  // namespace velto

namespace velto::engine {

inline constexpr int kChannels = 8;

enum class ActionMode : std::int32_t {
  kDownload = 0,
  kRepair = 1,
  kBackupNv = 2,
  kRestoreNv = 3,
};

struct DownloadRequest {
  std::int32_t port = 0;     // COM n / the port number discovery gives
  std::int32_t channel = 0;  // 0..7
  std::int32_t mode = 0;     // ActionMode
  std::int32_t do_backup = 1;
  std::filesystem::path version_folder;  // the package files
  std::filesystem::path nv_folder;       // the calibration backup folder
};

// True when the path fits a request's folder field (platform::kMaxPathUnits); otherwise `why`
// says so in a sentence.
bool FitsRequestPath(const std::filesystem::path& path, std::string& why);

// Whose backup may go into a router. Another router's only when the user asks; one the router
// cannot confirm as its own (it gives no identity, as in its download mode) when the front end
// allows it.
struct RestorePolicy {
  bool other_router = false;
  bool unidentified_router = true;
};

// What one operation's backup learnt of the router, handed from the backup to the restore.
struct BackupInfo {
  std::array<std::uint8_t, 20> barcode{};
  std::array<std::uint8_t, 50> barcode_padded{};
  std::int32_t barcode_ok = 0;
  std::int32_t nv_backed_up = 0;
  std::filesystem::path nv_file;
  std::array<char, 13> mac{};  // 12 hex digits and a NUL
  // False when the router's MAC is the all-zero address of a router that has none: the
  // address-derived WiFi settings are then not rewritten after the restore.
  bool mac_valid = true;
};

// The boot loader protocol a flash speaks to bring up the programmer.
enum class Loader { kDmss, kSahara };

class CDownloadService {
 public:
  // The serial ports and the clock outlive the engine. The sink receives every notification; a
  // null sink drops them. The port finder may be null (no discovery: a search never succeeds).
  CDownloadService(platform::SerialPorts& ports, const platform::Clock& clock);
  CDownloadService(const CDownloadService&) = delete;
  CDownloadService& operator=(const CDownloadService&) = delete;
  virtual ~CDownloadService();

  void SetSink(NotifySink* sink);
  // The finder of every channel that has none of its own (RouterSession::SetPortFinder: a
  // channel's own finder keeps to that channel's router, so that several routers leave USB and
  // come back at once).
  void SetPortFinder(host::PortFinder* finder);
  using BackupKeeper = RouterSession::BackupKeeper;
  // The keeper of every channel that has none of its own.
  void SetBackupKeeper(BackupKeeper keeper);
  // The router on the channel: what is its own while the engine works on it. The channel must be
  // 0 to 7.
  RouterSession& Session(int channel);
  const RouterSession& Session(int channel) const;
  // What the channel's backups go by: the session's own package key and folder, else the shared
  // backup_package_key and the configuration's backup folder.
  std::string BackupPackageKey(int channel) const;
  std::string BackupFolder(int channel) const;
  // The channel number the channel's calibration files carry in their names ("Channel0.nv"):
  // 0 for a channel with a backup folder of its own, which so has a single router's layout and
  // repairs its router whichever channel a later run gives it; else the channel itself.
  int BackupSlot(int channel) const;

  // --- the service (download_service.cpp) ---
  // The package's configuration is read once, before any operation runs, and only read while
  // operations run: what one run chooses for itself lives in its RouterSession.
  bool LoadConfig(const std::string& path);
  // Replaces the configuration with one built in memory, in place of a download.xml.
  void UseConfig(config::DownloadServiceConfig config);
  // A technician's choice for the flash, in place of the package's: the boot loader's protocol,
  // and the programmer's file name in the package folder. Made before any operation runs.
  void SetLoader(Loader loader);
  void SetProgrammerFile(std::string name);
  // Written into a backup's manifest: the version key of the package the backup is taken for.
  void SetBackupPackageKey(std::string key) { backup_package_key_ = std::move(key); }
  const std::string& backup_package_key() const { return backup_package_key_; }
  std::int32_t Download(DownloadRequest& request);
  bool OpenChannelPort(int channel, int port);
  void SendProgress(int channel, std::int32_t value);
  void SendHint(int channel, const std::string& text);
  void SendTrace(int channel, const std::string& text);
  // Looks the key up and sends it as a hint (ID_HINT_, ID_SUCCESS_) or a trace (ID_ERROR_).
  void SendKey(int channel, const std::string& key);
  // A hint or a trace that names its key, with a text the caller built around the key's text
  // (for steps that add a file name or send an error key as a hint). Front ends show the key.
  void SendKeyedHint(int channel, const std::string& key, const std::string& text);
  void SendKeyedTrace(int channel, const std::string& key, const std::string& text);
  // The looked-up text of a key (empty when the hint texts have none).
  std::string KeyText(const std::string& key) const;

  // --- failures as values ---
  // A step failed: sends its notification as `notice` says and records `failure` as the
  // channel's LastFailure, in one place so that the two never disagree. A later failure of the
  // same operation replaces an earlier one: the outer step has the last word.
  // `shown`, when given, is the notification's text in place of the sentence (kTrace, kHint).
  void Fail(int channel, Failure failure, FailNotice notice = FailNotice::kKey,
            const std::string& shown = {});
  // What the channel's last operation that failed reported; nothing when the last operation
  // succeeded. Download, BeforeDownload, AfterDownload and FlashChannel clear it as they start.
  std::optional<Failure> LastFailure(int channel) const;
  // The reason the channel's link gave for its last failed command, as a step quotes it.
  std::string LinkReason(int channel) const;
  // What kind of failure that was, as the engine's cause.
  Cause LinkCause(int channel) const;
  // A step's failure that quotes the link: its cause, the step's key and the link's reason.
  Failure LinkFailure(int channel, std::string key) const;

  // --- the probe (probe.cpp) ---
  // Classifies the router on the port (unless the last probe found it), confirms its state and
  // builds the version text: 0 when a router answered, -1 otherwise.
  std::int32_t GetPhoneVersion(int channel, int port, std::string& version_text);
  // Confirms the state the flags claim with one command; writes the status text into `record`.
  bool ProbePhone(int channel, SoftwareVersions& record);
  // The Sahara build's probes: an unasked hello from the boot ROM, then DIAG and streaming.
  bool ProbeSahara(int channel);
  bool ProbeDiag(int channel);
  std::string ReadImeiText(int channel);
  // First and ninth version strings for the detection worker; both empty on failure.
  bool ReadDisplayVersions(int channel, std::string& first, std::string& ninth);

  // --- mode control around a download (mode_control.cpp) ---
  std::int32_t BeforeDownload(DownloadRequest request);
  std::int32_t AfterDownload(DownloadRequest request);
  bool ResetMobileDMP(int channel);
  bool SendCd18Command(int channel);

  // --- the download operation and its shared steps (operation_download.cpp) ---
  std::int32_t Operation_Download(DownloadRequest& request);
  // Why the package cannot be downloaded (the file it lacks, by name); nothing when every file the
  // download needs is there.
  std::optional<Failure> PackageProblem() const;
  bool CheckDownloadMode(int channel);
  bool ReadBarcodeNv(int channel, std::array<std::uint8_t, 20>& barcode,
                     std::array<std::uint8_t, 50>& barcode_padded);
  // Factory test mode: op 0 enters it, op 1 clears its flag (NV 453).
  bool FtmControl(int op, int channel);
  bool EnterFtmWithRetries(int channel);
  bool ClearFtmFlagWithRetries(int channel);
  bool BackupBeforeDownload(DownloadRequest& request, BackupInfo& info);
  // The backup keeper's answer (true when none is set).
  bool KeepBackup(const DownloadRequest& request);
  bool RestoreAfterDownload(DownloadRequest& request, BackupInfo& info);

  // --- programmer loading (programmer_loading.cpp) ---
  bool EnterProgrammer(DownloadRequest& request, bool flash_state);
  bool SwitchToDownloadMode(DownloadRequest& request);
  bool LoadProgrammerDmss(int channel, bool flash_state);
  bool StartProgrammerDmss(DownloadRequest& request);
  bool LoadProgrammerSahara(int channel);

  // --- image streaming (image_streaming.cpp and the writers beside it) ---
  bool FlashChannel(DownloadRequest& request);
  // FlashChannel's steps, without its failure record's start and end.
  bool FlashImages(DownloadRequest& request);
  bool SendPartitionTable(int channel, bool override_table);
  bool WriteImageFile(const config::DownloadFileEntry& entry, int channel, int base,
                      std::uint64_t& bytes_done, std::uint64_t total, bool flash_state);

  // --- reset and reconnect (reset_reconnect.cpp) ---
  bool ResetMobileSDP(DownloadRequest& request);

  // --- repair (operation_repair.cpp) ---
  std::int32_t Operation_Repair(DownloadRequest& request);
  bool DownloadUrgentFiles(DownloadRequest& request);

  // --- calibration (calibration/*.cpp) ---
  std::int32_t Operation_BackupNV(DownloadRequest& request);
  std::int32_t Operation_RestoreNV(DownloadRequest& request);
  bool BoardNvBackup(bool barcode_ok, int channel);
  bool PartitionTableUnchanged(int channel);
  bool RestoreNv(int channel, BackupInfo& info);
  bool BoardNvRestore(int channel);

  // --- whose backup goes into which router (backup_owner_check.cpp) ---
  void SetRestorePolicy(RestorePolicy policy) { restore_policy_ = policy; }
  const RestorePolicy& restore_policy() const { return restore_policy_; }
  // The IMEI, ESN and WiFi MAC the router gives, as far as it gives them; nothing is asked of a
  // router the last probe found in its boot loader or programmer.
  calibration::RouterIdentity ReadRouterIdentity(int channel);
  // Why a checked backup may not be written into the router on the channel under the restore
  // policy, in a sentence; nothing when it may (`note` then says on what ground, when it is not
  // plain).
  std::optional<std::string> BackupOwnerRefusal(int channel, const calibration::FolderCheck& check,
                                                std::string& note);
  // The same as a step: the refusal or the note is traced; true when the restore may go on.
  bool CheckBackupOwner(int channel, const calibration::FolderCheck& check);
  // After the flash, once the router answers in its firmware and before any item is written: the
  // calibration in `folder` must not be another router's (unless the policy allows that). A
  // router that still cannot tell who it is passes: the check before the flash judged it.
  bool CheckRestoreOwner(int channel, const std::filesystem::path& folder);
  // Whether the router on the channel, running its firmware, still holds its calibration: a
  // sample of the items the checked backup holds, the last of them included, reads back active
  // from it.
  bool CalibrationPresent(int channel, const calibration::FolderCheck& check);

  // --- state ---
  const config::DownloadServiceConfig& config() const { return *config_; }
  config::CLanguageManager& language() { return *language_; }
  CBIWcdmaQualcommService& channels() { return *channels_; }
  CPacket& packet(int channel);
  const platform::Clock& clock() const { return clock_; }

  // The finder the channel's searches go through: its own, else the shared one.
  host::PortFinder* port_finder(int channel) const;
  // Held while the channel's router is off USB, so that no other channel takes its port for its
  // own: the whole EngineLock when the channel's finder could take any router's port, nothing
  // when it keeps to the channel's router alone.
  std::unique_lock<std::recursive_mutex> HoldPortsWhileAway(int channel);
  // Whether EngineLock could be taken now by the calling thread; a watcher on another thread
  // learns from it whether the ports are being held for a router that is away.
  bool EngineLockFree();
  // Whether the channel's flash writes the package's partition table over the router's. A channel
  // whose router's calibration was backed up keeps the router's table from then on.
  bool OverwritesPartitionTable(int channel) const;
  // The programmer file the channel's flash loads: its run's own choice, else the package's.
  std::string ProgrammerFile(int channel) const;

 private:
  // Held across the windows in which a router leaves USB and comes back.
  std::recursive_mutex engine_lock;
  std::string backup_package_key_;
  const platform::Clock& clock_;
  NullSink null_sink_;
  NotifySink* sink_ = &null_sink_;
  host::PortFinder* port_finder_ = nullptr;
  BackupKeeper backup_keeper_;
  RestorePolicy restore_policy_;
  std::array<std::unique_ptr<RouterSession>, kChannels> sessions_;
  std::unique_ptr<config::DownloadServiceConfig> config_;
  std::unique_ptr<config::CLanguageManager> language_;
  std::unique_ptr<CBIWcdmaQualcommService> channels_;
};

}  // namespace velto::engine
