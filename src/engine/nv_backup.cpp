// The calibration backup: the router's own copy in its backup area, and the PC-side copy of every
// listed NV item and EFS item file in the backup folder.
#include "engine/nv_backup.h"

#include <algorithm>
#include <fstream>

#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"
#include "calibration/efs_transfer.h"
#include "commands/efs_codec.h"
#include "commands/maker_codec.h"
#include "commands/packet.h"
#include "engine/download_service.h"
#include "engine/step_text.h"

namespace velto::engine {
namespace {

namespace cal = calibration;

constexpr std::size_t kMaxPartitionTable = 1024;
constexpr std::int32_t kModeBackupNv = 2;
constexpr std::uint32_t kEfsRetryWaitMs = 500;

void ReportBoardNvResult(CDownloadService& e, int c, const CalItemsStatusRecord& r,
                         std::size_t item_count) {
  switch (r.status) {
    case 1:
      e.SendTrace(c, StepText("%d项NV所需备份字节起始结束位置错误", static_cast<int>(r.value1)));
      break;
    case 2:
      e.SendTrace(c, StepText("板侧解析的NV项与PC侧下发NV项数目不一致，PC侧下发%d项，板侧解析%d项",
                              static_cast<int>(item_count), static_cast<int>(r.value1)));
      break;
    case 3:
      e.SendTrace(c, StepText("%d项NV操作失败，错误码为:%d", static_cast<int>(r.value1),
                              static_cast<int>(r.value2 & 0xFFFF)));
      break;
    case 4:
      e.SendTrace(c, "板侧操作NV时写Flash错误");
      break;
    default:
      e.SendTrace(c, "板侧不支持自动备份还原NV功能!");
      break;
  }
}

// A router that has left USB answers nothing more on this port: every item still to read would
// wait out its time-out in turn. The backup ends at once with the reason instead.
bool RouterLeft(CDownloadService& e, int channel) {
  e.SendTrace(channel, e.packet(channel).LastError());
  e.Fail(channel,
         {"ID_ERROR_BACKUPNV",
          "The router left USB during the calibration backup; the backup was not "
          "finished and nothing was written to the router"},
         FailNotice::kKeyedTrace);
  return false;
}

}  // namespace

bool CDownloadService::BoardNvBackup(bool barcode_ok, int channel) {
  if (!barcode_ok) {
    Fail(channel, {"ID_ERROR_NOBARCODE",
                   "The router's barcode could not be read, so its own NV backup was not made"});
    return false;
  }
  if (!PartitionTableUnchanged(channel)) return false;
  const auto items = cal::BoardNvItemList(config());
  CPacket& pkt = packet(channel);
  for (const auto& batch : cal::BoardBatches(items)) {
    if (!pkt.CalItemsStart(batch.more, batch.count, batch.slots)) return false;
  }
  CalItemsStatusRecord result;
  if (pkt.CalItemsStatus(result) && result.status == 0) {
    SendTrace(channel, "板侧备份NV成功");
    return true;
  }
  ReportBoardNvResult(*this, channel, result, items.size());
  return false;
}

bool CDownloadService::PartitionTableUnchanged(int channel) {
  const auto path = std::filesystem::path(config().package_folder) / "partition.mbn";
  std::vector<std::uint8_t> file;
  std::string error;
  if (!cal::ReadFileBounded(path, kMaxPartitionTable, file, error) || file.size() <= 12) {
    return false;
  }
  std::vector<std::uint8_t> table(file.size());
  if (!packet(channel).ReadDeviceBlock(table, file.size())) return false;
  return std::equal(file.begin() + 12, file.end(), table.begin() + 12);
}

bool BackupToPc(CDownloadService& e, bool barcode_ok, int channel, std::filesystem::path& nv_file,
                BackupInfo* mac_info) {
  const auto& cfg = e.config();
  if (cfg.nv_option == 0) {
    if (cfg.dvbh_certification != 0) {
      e.Fail(channel, {"ID_ERROR_BACKUPCER_ERR2",
                       "The configuration asks for a certification backup but keeps no NV items"});
      return false;
    }
    return true;
  }
  const std::filesystem::path folder(cfg.backup_root_folder);
  std::error_code ec;
  if (cfg.backup_root_folder.empty() || !std::filesystem::is_directory(folder, ec)) {
    e.Fail(channel, {"ID_ERROR_CREATENVPATH",
                     "The backup folder \"" + cfg.backup_root_folder + "\" does not exist"});
    return false;
  }
  if (!barcode_ok) e.SendKey(channel, "ID_ERROR_NOBARCODE");
  nv_file = folder / cal::NvFileName(channel);

  e.SendKey(channel, "ID_HINT_BACKUPNV");
  // The new backup is built beside the old one and replaces it only once it is whole.
  cal::BackupStaging staging(folder);
  std::string error;
  if (!staging.Begin(error)) {
    e.SendTrace(channel, error);
    e.SendKey(channel, "ID_ERROR_IMEIREPEAT");
    e.Fail(channel, {"ID_ERROR_BACKUPNV", error});
    return false;
  }
  CPacket& pkt = e.packet(channel);

  // NV items. An item the router has but did not give is read once more after the others; one
  // still missing is named in the manifest, so that no flash erases it unnoticed.
  const auto items = cal::PcNvItemList(cfg);
  std::vector<cal::NvBackupRecord> records;
  std::vector<std::size_t> unread;  // indexes into records
  records.reserve(items.size());
  const std::string hint = e.KeyText("ID_HINT_BACKUPNV");
  // One read of an NV item into `record`; false when the item is to be left out of the backup.
  auto read_item = [&](cal::NvBackupRecord& record, bool& missing) {
    std::uint16_t status = 0;
    missing = false;
    if (pkt.ReadNvItem(record.item, record.data, status)) {
      record.status = 0;
      return true;
    }
    e.SendTrace(channel, StepText("%s %d...", hint.c_str(), static_cast<int>(record.item)) +
                             cal::NvStatusText(status) + pkt.LastError());
    if (status == cal::kNvStatusNotActive || status == cal::kNvStatusBadParameter) return false;
    record.data = {};
    record.status = status;
    missing = !cal::RouterLacksNvItem(status);
    return true;
  };
  for (std::size_t i = 0; i < items.size(); ++i) {
    e.SendProgress(channel, cal::BackupProgress(i, items.size(), cfg.mode));
    cal::NvBackupRecord record;
    record.item = static_cast<std::uint16_t>(items[i]);
    bool missing = false;
    const bool keep = read_item(record, missing);
    if (pkt.DeviceGone()) return RouterLeft(e, channel);
    if (!keep) continue;
    if (missing) unread.push_back(records.size());
    records.push_back(record);
  }
  cal::BackupManifest manifest;
  if (!unread.empty()) e.clock().Pause(kEfsRetryWaitMs);
  std::vector<std::size_t> dropped;
  for (const std::size_t index : unread) {
    bool missing = false;
    if (!read_item(records[index], missing)) {
      dropped.push_back(index);
    } else if (missing) {
      manifest.unread_nv_items.push_back(records[index].item);
    }
    if (pkt.DeviceGone()) return RouterLeft(e, channel);
  }
  std::vector<std::uint8_t> record_bytes;
  record_bytes.reserve(records.size() * cal::kNvRecordSize);
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (std::find(dropped.begin(), dropped.end(), i) != dropped.end()) continue;
    const auto bytes = cal::EncodeNvRecord(records[i]);
    record_bytes.insert(record_bytes.end(), bytes.begin(), bytes.end());
  }
  if (!staging.WriteFile(cal::NvFileName(channel), record_bytes, error)) {
    e.SendTrace(channel, error);
    e.SendKey(channel, "ID_ERROR_IMEIREPEAT");
    e.Fail(channel, {"ID_ERROR_BACKUPNV", error});
    return false;
  }

  // EFS item files: the radio calibration by number, and the files paired with a number.
  struct Source {
    std::int32_t item;
    std::string path;
  };
  std::vector<Source> sources;
  for (auto item : cfg.efs_rf_items) sources.push_back({item, cal::RfnvItemPath(item)});
  for (const auto& pair : cfg.efs_items_by_path) sources.push_back({pair.item, pair.path});
  // A run stopped between an open and its close (a crash, a pulled cable) leaves the router's
  // one descriptor taken, and every read by open would then fail.
  pkt.EfsClose();
  for (const auto& source : sources) {
    std::vector<std::uint8_t> data;
    auto copied = CopyEfsItemFromRouter(e, channel, source.path, data);
    if (copied == EfsCopy::kUnreadable) {
      e.clock().Pause(kEfsRetryWaitMs);
      copied = CopyEfsItemFromRouter(e, channel, source.path, data);
    }
    if (pkt.DeviceGone()) return RouterLeft(e, channel);
    switch (copied) {
      case EfsCopy::kCopied:
        if (!staging.WriteFile(
                std::string(cal::kEfsFolderName) + "/" + cal::EfsItemFileName(source.item), data,
                error)) {
          e.SendTrace(channel, error);
          e.Fail(channel, {"ID_ERROR_BACKUPNV", error});
          return false;
        }
        break;
      case EfsCopy::kUnreadable:
        // An empty file would later be written into the router in place of its calibration.
        e.SendTrace(channel, "EFS item " + source.path +
                                 " exists but could not be read whole; the backup holds nothing "
                                 "for it");
        manifest.unread_items.push_back(source.path);
        break;
      case EfsCopy::kAbsent:
      case EfsCopy::kNotAFile:
        break;
    }
  }

  // The MAC goes into the new backup before it replaces the old one, so that no moment leaves a
  // folder without it.
  if (mac_info != nullptr) {
    if (cfg.nv_option == 2 && cfg.ufi_device != 0) {
      std::string mac;
      if (!pkt.ReadMac(static_cast<std::uint32_t>(cfg.mac_command_selector), mac) ||
          mac.size() != 12) {
        e.Fail(channel, {"", "The WiFi MAC could not be read: " + e.LinkReason(channel)},
               FailNotice::kHint, "备份WIFI地址失败！");
        return false;
      }
      mac_info->mac.fill(0);
      std::copy(mac.begin(), mac.end(), mac_info->mac.begin());
      if (mac == "000000000000") mac_info->mac_valid = false;
    }
    if ((cfg.nv_option == 2 && cfg.ufi_device != 0) || cfg.mode == kModeBackupNv) {
      const std::vector<std::uint8_t> bytes(mac_info->mac.begin(), mac_info->mac.end());
      if (!staging.WriteFile(cal::kMacFileName, bytes, error)) {
        e.SendTrace(channel, error);
        return false;
      }
    }
  }

  // Whose calibration this is, so that a restore can refuse it for another router.
  manifest.created = cal::UtcTimestamp();
  pkt.ReadImei(manifest.imei);
  pkt.GetEsn(manifest.esn);
  SoftwareVersions versions;
  if (pkt.GetSoftwareVersions(versions)) {
    std::copy(versions.begin(), versions.end(), manifest.versions.begin());
  }
  manifest.package_version_key = e.backup_package_key();
  manifest.nv_option = cfg.nv_option;
  if (!staging.Commit(std::move(manifest), error)) {
    e.SendTrace(channel, error);
    e.Fail(channel, {"ID_ERROR_BACKUPNV", error});
    return false;
  }
  e.SendProgress(channel, cfg.mode == kModeBackupNv ? 100 : 15);
  e.SendKey(channel, "ID_SUCCESS_BACKUPNV");
  return true;
}

namespace {

constexpr std::uint32_t kStatRetryWaitMs = 100;

// The open-and-read path; why it failed does not matter here, only that the copy is unreadable.
bool ReadByOpen(CPacket& pkt, const std::string& path, std::vector<std::uint8_t>& data) {
  std::string ignored;
  return cal::ReadRegularFile(pkt, path, data, ignored);
}

}  // namespace

EfsCopy CopyEfsItemFromRouter(engine::CDownloadService& engine, int channel,
                              const std::string& efs_path, std::vector<std::uint8_t>& data) {
  data.clear();
  CPacket& pkt = engine.packet(channel);
  std::int32_t error = 0;
  std::uint32_t mode = 0;
  std::uint32_t size = 0;
  bool found = pkt.EfsStat(efs_path, error, mode, size);
  if (!found && error == -1) {
    // No answer at all says nothing about the file: ask once more before calling it unreadable.
    engine.clock().Pause(kStatRetryWaitMs);
    found = pkt.EfsStat(efs_path, error, mode, size);
  }
  if (!found) return error == efs::kErrnoNoSuchFile ? EfsCopy::kAbsent : EfsCopy::kUnreadable;
  const std::uint32_t type = mode & efs::kModeTypeMask;
  if (type == efs::kModeItemFile) {
    if (pkt.EfsGet(efs_path, cal::kItemGetMax, 0, data) && data.size() == size)
      return EfsCopy::kCopied;
    // An item larger than one reply can carry: the open-and-read path reads it in pieces.
    if (ReadByOpen(pkt, efs_path, data) && data.size() == size) return EfsCopy::kCopied;
    data.clear();
    return EfsCopy::kUnreadable;
  }
  if (type == efs::kModeRegularFile) {
    if (ReadByOpen(pkt, efs_path, data)) return EfsCopy::kCopied;
    data.clear();
    return EfsCopy::kUnreadable;
  }
  return EfsCopy::kNotAFile;
}

bool SaveMacFile(const std::filesystem::path& folder, const std::array<char, 13>& mac,
                 engine::CDownloadService& engine, int channel) {
  std::vector<std::uint8_t> bytes(mac.begin(), mac.end());
  std::string error;
  if (!cal::UpdateBackupFile(folder, cal::kMacFileName, bytes, error)) {
    engine.SendTrace(channel, error);
    return false;
  }
  return true;
}

}  // namespace velto::engine
