// The PC-side calibration backup: every listed NV item, the EFS item files and the WiFi MAC,
// built beside the old backup and swapped in whole once it is complete.
#include <algorithm>

#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"
#include "commands/packet.h"
#include "engine/download_service.h"
#include "engine/nv_backup.h"
#include "engine/step_text.h"

namespace velto::engine {
namespace {

namespace cal = calibration;

constexpr std::int32_t kModeBackupNv = 2;
constexpr std::uint32_t kRetryWaitMs = 500;

// One backup into one folder: the steps share the router's link, the staging folder and the
// manifest they fill. Each step that fails has reported why; the staging folder then goes.
class PcBackup {
 public:
  PcBackup(CDownloadService& engine, int channel, const std::filesystem::path& folder)
      : e_(engine),
        channel_(channel),
        cfg_(engine.config()),
        pkt_(engine.packet(channel)),
        staging_(folder) {}

  bool Begin() {
    if (staging_.Begin(error_)) return true;
    e_.SendTrace(channel_, error_);
    e_.SendKey(channel_, "ID_ERROR_IMEIREPEAT");
    e_.Fail(channel_, {Cause::kStorage, "ID_ERROR_BACKUPNV", error_});
    return false;
  }

  // NV items. An item the router has but did not give is read once more after the others; one
  // still missing is named in the manifest, so that no flash erases it unnoticed.
  bool NvItems() {
    const auto items = cal::PcNvItemList(cfg_);
    std::vector<cal::NvBackupRecord> records;
    std::vector<std::size_t> unread;  // indexes into records
    records.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      e_.SendProgress(channel_, cal::BackupProgress(i, items.size(), e_.Session(channel_).mode()));
      cal::NvBackupRecord record;
      record.item = static_cast<std::uint16_t>(items[i]);
      bool missing = false;
      const bool keep = ReadItem(record, missing);
      if (pkt_.DeviceGone()) return RouterLeft();
      if (!keep) continue;
      if (missing) unread.push_back(records.size());
      records.push_back(record);
    }
    if (!unread.empty()) e_.clock().Pause(kRetryWaitMs);
    std::vector<std::size_t> dropped;
    for (const std::size_t index : unread) {
      bool missing = false;
      if (!ReadItem(records[index], missing)) {
        dropped.push_back(index);
      } else if (missing) {
        manifest_.unread_nv_items.push_back(records[index].item);
      }
      if (pkt_.DeviceGone()) return RouterLeft();
    }
    std::vector<std::uint8_t> record_bytes;
    record_bytes.reserve(records.size() * cal::kNvRecordSize);
    for (std::size_t i = 0; i < records.size(); ++i) {
      if (std::find(dropped.begin(), dropped.end(), i) != dropped.end()) continue;
      const auto bytes = cal::EncodeNvRecord(records[i]);
      record_bytes.insert(record_bytes.end(), bytes.begin(), bytes.end());
    }
    if (staging_.WriteFile(cal::NvFileName(e_.BackupSlot(channel_)), record_bytes, error_))
      return true;
    e_.SendTrace(channel_, error_);
    e_.SendKey(channel_, "ID_ERROR_IMEIREPEAT");
    e_.Fail(channel_, {Cause::kStorage, "ID_ERROR_BACKUPNV", error_});
    return false;
  }

  // EFS item files: the radio calibration by number, and the files paired with a number.
  bool EfsItems() {
    struct Source {
      std::int32_t item;
      std::string path;
    };
    std::vector<Source> sources;
    for (auto item : cfg_.efs_rf_items) sources.push_back({item, cal::RfnvItemPath(item)});
    for (const auto& pair : cfg_.efs_items_by_path) sources.push_back({pair.item, pair.path});
    // A run stopped between an open and its close (a crash, a pulled cable) leaves the router's
    // one descriptor taken, and every read by open would then fail.
    pkt_.EfsClose();
    for (const auto& source : sources) {
      std::vector<std::uint8_t> data;
      auto copied = CopyEfsItemFromRouter(e_, channel_, source.path, data);
      if (copied == EfsCopy::kUnreadable) {
        e_.clock().Pause(kRetryWaitMs);
        copied = CopyEfsItemFromRouter(e_, channel_, source.path, data);
      }
      if (pkt_.DeviceGone()) return RouterLeft();
      if (copied == EfsCopy::kCopied) {
        const std::string name =
            std::string(cal::kEfsFolderName) + "/" + cal::EfsItemFileName(source.item);
        if (!staging_.WriteFile(name, data, error_)) {
          e_.SendTrace(channel_, error_);
          e_.Fail(channel_, {Cause::kStorage, "ID_ERROR_BACKUPNV", error_});
          return false;
        }
      } else if (copied == EfsCopy::kUnreadable) {
        // An empty file would later be written into the router in place of its calibration.
        e_.SendTrace(channel_, "EFS item " + source.path +
                                   " exists but could not be read whole; the backup holds "
                                   "nothing for it");
        manifest_.unread_items.push_back(source.path);
      }
    }
    return true;
  }

  // The MAC goes into the new backup before it replaces the old one, so that no moment leaves a
  // folder without it.
  bool Mac(BackupInfo& info) {
    const bool keeps_mac = cfg_.nv_option == 2 && cfg_.ufi_device != 0;
    if (keeps_mac) {
      std::string mac;
      if (!pkt_.ReadMac(static_cast<std::uint32_t>(cfg_.mac_command_selector), mac) ||
          mac.size() != 12) {
        e_.Fail(channel_,
                {e_.LinkCause(channel_), "",
                 "The WiFi MAC could not be read: " + e_.LinkReason(channel_)},
                FailNotice::kHint, "备份WIFI地址失败！");
        return false;
      }
      info.mac.fill(0);
      std::copy(mac.begin(), mac.end(), info.mac.begin());
      if (mac == "000000000000") info.mac_valid = false;
    }
    if (!keeps_mac && e_.Session(channel_).mode() != kModeBackupNv) return true;
    const std::vector<std::uint8_t> bytes(info.mac.begin(), info.mac.end());
    if (staging_.WriteFile(cal::kMacFileName, bytes, error_)) return true;
    e_.SendTrace(channel_, error_);
    return false;
  }

  // Whose calibration this is, so that a restore can refuse it for another router; then the
  // swap.
  bool Commit() {
    manifest_.created = cal::UtcTimestamp();
    pkt_.ReadImei(manifest_.imei);
    pkt_.GetEsn(manifest_.esn);
    SoftwareVersions versions;
    if (pkt_.GetSoftwareVersions(versions)) {
      std::copy(versions.begin(), versions.end(), manifest_.versions.begin());
    }
    manifest_.package_version_key = e_.BackupPackageKey(channel_);
    manifest_.nv_option = cfg_.nv_option;
    if (!staging_.Commit(std::move(manifest_), error_)) {
      e_.SendTrace(channel_, error_);
      e_.Fail(channel_, {Cause::kStorage, "ID_ERROR_BACKUPNV", error_});
      return false;
    }
    e_.SendProgress(channel_, e_.Session(channel_).mode() == kModeBackupNv ? 100 : 15);
    e_.SendKey(channel_, "ID_SUCCESS_BACKUPNV");
    return true;
  }

 private:
  // One read of an NV item into `record`; false when the item is to be left out of the backup.
  bool ReadItem(cal::NvBackupRecord& record, bool& missing) {
    std::uint16_t status = 0;
    missing = false;
    if (pkt_.ReadNvItem(record.item, record.data, status)) {
      record.status = 0;
      return true;
    }
    const std::string hint = e_.KeyText("ID_HINT_BACKUPNV");
    e_.SendTrace(channel_, StepText("%s %d...", hint.c_str(), static_cast<int>(record.item)) +
                               cal::NvStatusText(status) + pkt_.LastError());
    if (status == cal::kNvStatusNotActive || status == cal::kNvStatusBadParameter) return false;
    record.data = {};
    record.status = status;
    missing = !cal::RouterLacksNvItem(status);
    return true;
  }

  // A router that has left USB answers nothing more on this port: every item still to read
  // would wait out its time-out in turn. The backup ends at once with the reason instead.
  bool RouterLeft() {
    e_.SendTrace(channel_, pkt_.LastError());
    e_.Fail(channel_,
            {Cause::kGone, "ID_ERROR_BACKUPNV",
             "The router left USB during the calibration backup; the backup was not "
             "finished and nothing was written to the router"},
            FailNotice::kKeyedTrace);
    return false;
  }

  CDownloadService& e_;
  const int channel_;
  const config::DownloadServiceConfig& cfg_;
  CPacket& pkt_;
  cal::BackupStaging staging_;
  cal::BackupManifest manifest_;
  std::string error_;
};

}  // namespace

bool BackupToPc(CDownloadService& e, bool barcode_ok, int channel, BackupInfo& info) {
  const auto& cfg = e.config();
  if (cfg.nv_option == 0) {
    if (cfg.dvbh_certification != 0) {
      e.Fail(channel, {Cause::kPackage, "ID_ERROR_BACKUPCER_ERR2",
                       "The configuration asks for a certification backup but keeps no NV items"});
      return false;
    }
    return true;
  }
  const std::string root = e.BackupFolder(channel);
  const std::filesystem::path folder(root);
  std::error_code ec;
  if (root.empty() || !std::filesystem::is_directory(folder, ec)) {
    e.Fail(channel, {Cause::kStorage, "ID_ERROR_CREATENVPATH",
                     "The backup folder \"" + root + "\" does not exist"});
    return false;
  }
  if (!barcode_ok) e.SendKey(channel, "ID_ERROR_NOBARCODE");
  info.nv_file = folder / cal::NvFileName(e.BackupSlot(channel));

  e.SendKey(channel, "ID_HINT_BACKUPNV");
  PcBackup backup(e, channel, folder);
  return backup.Begin() && backup.NvItems() && backup.EfsItems() && backup.Mac(info) &&
         backup.Commit();
}

}  // namespace velto::engine
