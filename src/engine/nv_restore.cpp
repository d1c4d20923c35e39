// The calibration restore: the router's own copy when it made one in this run, and the PC-side
// folder for everything that copy does not hold.
#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"
#include "calibration/backup_owner.h"
#include "calibration/efs_transfer.h"
#include "commands/channel_service.h"
#include "commands/efs_codec.h"
#include "commands/maker_codec.h"
#include "commands/packet.h"
#include "engine/download_service.h"
#include "engine/nv_backup.h"
#include "engine/step_text.h"

namespace velto::engine {
namespace {

namespace cal = calibration;

constexpr std::uint8_t kSubsystemQueryOnly = 203;
constexpr std::uint32_t kBoardRestoreSettleMs = 1000;
constexpr std::uint32_t kNvRetryWaitMs = 2000;
constexpr std::uint32_t kEfsRetryWaitMs = 500;

// What the router's own restore already put back: its batch holds the radio calibration NV
// items, the EFS item numbers and (option 2) the common NV items.
struct Covered {
  std::set<std::int32_t> nv;
  std::set<std::int32_t> efs;
};

Covered BoardCovered(const config::DownloadServiceConfig& cfg) {
  Covered covered;
  covered.nv.insert(cfg.rf_nv_items.begin(), cfg.rf_nv_items.end());
  if (cfg.nv_option == 2) covered.nv.insert(cfg.common_nv_items.begin(), cfg.common_nv_items.end());
  covered.efs.insert(cfg.efs_rf_items.begin(), cfg.efs_rf_items.end());
  return covered;
}

// Writes a backup folder into the router, leaving out what `covered` names. The whole folder is
// checked before the first write. Nothing when all of it is back; else what did not go back.
std::optional<Failure> RestoreFromFolder(CDownloadService& e, int c,
                                         const std::filesystem::path& nv_file,
                                         const Covered& covered) {
  const auto failed_with = [](Cause cause, std::string why) {
    return Failure{cause, "ID_ERROR_RESTORENV", std::move(why)};
  };
  const auto& cfg = e.config();
  const auto check = cal::CheckBackupFolder(nv_file.parent_path(), cfg, e.BackupSlot(c), false);
  for (const auto& note : check.skipped) e.SendTrace(c, note);
  if (!check.ok) {
    for (const auto& problem : check.problems) e.SendTrace(c, problem);
    return failed_with(
        Cause::kStorage,
        "The backup in " + nv_file.parent_path().string() + " is damaged" +
            (check.problems.empty() ? std::string() : ": " + check.problems.front()));
  }
  e.channels().RunChannelOperation(kOpPutPhoneOffline, c);
  e.channels().RunChannelOperation(kOpSendSpc, c);

  const auto n = check.records.size();
  std::vector<std::string> refused;
  std::vector<std::string> never_held;  // items the router does not have, left out
  for (std::size_t i = 0; i < n; ++i) {
    e.SendProgress(c, cal::RestoreProgress(i, n, e.Session(c).mode()));
    const auto& record = check.records[i];
    // An item the router did not hold before the update has nothing to give back.
    if (record.status != 0) {
      never_held.push_back(std::to_string(record.item));
      continue;
    }
    if (covered.nv.count(record.item)) continue;
    std::uint16_t status = 0;
    auto result = WriteNvRecord(e, c, record, status);
    if (result == NvWriteResult::kFailed) {
      e.clock().Pause(kNvRetryWaitMs);
      result = WriteNvRecord(e, c, record, status);
    }
    // An identity item this router's firmware does not have at all is none of the calibration
    // the flash took: it is left out, and said.
    if (result == NvWriteResult::kRefused && status == cal::kNvStatusNotActive &&
        cal::KeptThroughFlash(record.item)) {
      never_held.push_back(std::to_string(record.item));
    } else if (result == NvWriteResult::kRefused) {
      refused.push_back(std::to_string(record.item) + " (" + cal::NvStatusText(status) + ")");
    } else if (result == NvWriteResult::kFailed) {
      return failed_with(e.LinkCause(c), "NV item " + std::to_string(record.item) +
                                             " could not be written back: " + e.LinkReason(c));
    }
  }
  if (!never_held.empty()) {
    e.SendTrace(c, StepText("%d NV items the router does not have were left out: ",
                            static_cast<int>(never_held.size())) +
                       cal::JoinUnread(never_held));
  }

  std::vector<std::string> failed;
  e.packet(c).EfsClose();  // a descriptor an interrupted run left open
  const auto efs_folder = nv_file.parent_path() / cal::kEfsFolderName;
  for (const auto& file : check.item_files) {
    if (file.item < cal::kFirstPairedItem && covered.efs.count(file.item)) continue;
    std::vector<std::uint8_t> data;
    std::string error;
    const auto local = efs_folder / file.name;
    if (!cal::ReadFileBounded(local, cal::kMaxBackupFileBytes, data, error)) {
      e.SendTrace(c, error);
      failed.push_back(file.name);
      continue;
    }
    if (PutEfsItemToRouter(e, c, data, file.router_path)) continue;
    e.clock().Pause(kEfsRetryWaitMs);
    if (PutEfsItemToRouter(e, c, data, file.router_path)) continue;
    e.SendTrace(c, "Cannot write " + local.string() + " to the router's " + file.router_path);
    failed.push_back(file.name);
  }
  // Calibration that did not go back is not a successful restore, even when the rest did.
  std::string why;
  if (!refused.empty()) {
    why = StepText("%d NV items were refused by the router and are not back",
                   static_cast<int>(refused.size()));
    e.SendTrace(c, why);
    why += ": " + cal::JoinUnread(refused);
  }
  if (!failed.empty()) {
    const std::string files =
        StepText("%d EFS calibration files were not restored", static_cast<int>(failed.size()));
    e.SendTrace(c, files);
    why += (why.empty() ? "" : "; ") + files + ": " + cal::JoinUnread(failed);
  }
  if (why.empty()) return std::nullopt;
  return failed_with(refused.empty() ? e.LinkCause(c) : Cause::kRefused, why);
}

}  // namespace

bool CDownloadService::RestoreNv(int channel, BackupInfo& info) {
  SendKey(channel, "ID_HINT_RESTORENV");
  bool done = false;
  if (config().verify_subsystem == kSubsystemQueryOnly) {
    CalItemsStatusRecord result;
    done = info.nv_backed_up != 0 && packet(channel).CalItemsStatus(result) && result.status == 0;
  } else {
    const bool restored = BoardNvRestore(channel);
    done = info.nv_backed_up != 0 && restored;
  }
  info.nv_backed_up = done ? 1 : 0;
  // The router's own batch never held the lock items nor the files paired by path, and the
  // flashing erased them: they come back from the PC folder in either case.
  if (auto failure = RestoreFromFolder(*this, channel, info.nv_file,
                                       done ? BoardCovered(config()) : Covered{})) {
    Fail(channel, std::move(*failure));
    return false;
  }
  return true;
}

bool CDownloadService::BoardNvRestore(int channel) {
  CPacket& pkt = packet(channel);
  if (!pkt.CalItemsRestore()) return false;
  CalItemsStatusRecord result;
  if (!pkt.CalItemsStatus(result) || result.status != 0) return false;
  clock().Pause(kBoardRestoreSettleMs);
  return true;
}

namespace {

// The open-and-write path; the restore reports which item failed, not why.
bool WriteByOpen(CPacket& pkt, const std::vector<std::uint8_t>& data, const std::string& path) {
  std::string ignored;
  return cal::WriteRegularFile(pkt, path, data, ignored);
}

bool PutAsItem(CPacket& pkt, const std::vector<std::uint8_t>& data, const std::string& path) {
  // An item too large for one request goes in by open and write, as it was read.
  if (data.size() > CPacket::EfsPutCapacity(path)) return WriteByOpen(pkt, data, path);
  return pkt.EfsPut(path, data);
}

}  // namespace

NvWriteResult WriteNvRecord(CDownloadService& e, int c, const cal::NvBackupRecord& record,
                            std::uint16_t& status) {
  CPacket& pkt = e.packet(c);
  status = 0;
  bool refused = false;
  if (!pkt.WriteNvItem(record.item, record.data, status)) {
    const std::string hint = e.KeyText("ID_HINT_RESTORENV");
    refused = status == cal::kNvStatusNotActive || status == cal::kNvStatusReadOnly;
    if (refused) {
      e.SendTrace(c, engine::StepText("%s%d: Variable was not active or read-only", hint.c_str(),
                                      record.item));
    } else {
      e.SendTrace(c, engine::StepText("%s %d...", hint.c_str(), record.item) +
                         cal::NvStatusText(status) + pkt.LastError());
    }
  }
  NvData back{};
  std::uint16_t read_status = 0;
  const bool read = pkt.ReadNvItem(record.item, back, read_status) && read_status == 0;
  if (read && back == record.data) return NvWriteResult::kWritten;
  return refused ? NvWriteResult::kRefused : NvWriteResult::kFailed;
}

bool PutEfsItemToRouter(engine::CDownloadService& engine, int channel,
                        const std::vector<std::uint8_t>& data, const std::string& efs_path) {
  CPacket& pkt = engine.packet(channel);
  std::int32_t error = 0;
  std::uint32_t mode = 0;
  std::uint32_t size = 0;
  if (pkt.EfsStat(efs_path, error, mode, size)) {
    const std::uint32_t type = mode & efs::kModeTypeMask;
    if (type == efs::kModeItemFile) return PutAsItem(pkt, data, efs_path);
    if (type == efs::kModeRegularFile) return WriteByOpen(pkt, data, efs_path);
    return true;
  }
  if (error != efs::kErrnoNoSuchFile) return false;
  return data.size() < cal::kItemFileBelow ? PutAsItem(pkt, data, efs_path)
                                           : WriteByOpen(pkt, data, efs_path);
}

}  // namespace velto::engine
