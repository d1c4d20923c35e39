// The calibration backup's router side: the router's own copy in its backup area, and one EFS
// item copied out whole.
#include "engine/nv_backup.h"

#include <algorithm>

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

// Upper bound for reading the package's partition.mbn; the table compared below is never longer
// than this.
constexpr std::size_t kMaxPartitionTable = 1024;

// Turns a nonzero board status into a trace: value1 is the failing item count or the board's
// parsed item count, and value2's low 16 bits are the error code. Any status other than 1 to 4 is
// read as the board lacking the feature.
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

}  // namespace

// Steps run in order: barcode, partition table check, every item batch, then one status query.
// Only status 0 counts as a backup.
bool CDownloadService::BoardNvBackup(bool barcode_ok, int channel) {
  if (!barcode_ok) {
    Fail(channel, {LinkCause(channel), "ID_ERROR_NOBARCODE",
                   "The router's barcode could not be read, so its own NV backup was not made"});
    return false;
  }
  // The router's own copy is made only when its partition table matches the package's.
  if (!PartitionTableUnchanged(channel)) return false;
  const auto items = cal::BoardNvItemList(config());
  CPacket& pkt = packet(channel);
  // The first batch the router refuses ends the backup without a status query.
  for (const auto& batch : cal::BoardBatches(items)) {
    if (!pkt.CalItemsStart(batch.more, batch.count, batch.slots)) return false;
  }
  CalItemsStatusRecord result;
  if (pkt.CalItemsStatus(result) && result.status == 0) {
    SendTrace(channel, "板侧备份NV成功");
    return true;
  }
  // The item count is the whole list across all batches, which the board's status 2 compares
  // against.
  ReportBoardNvResult(*this, channel, result, items.size());
  return false;
}

// Reads partition.mbn, reads as many bytes from the router, and compares from byte 12 on, so the
// first 12 bytes may differ. For a 100-byte file, 88 bytes are compared. A file of 12 bytes or
// fewer counts as changed.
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

namespace {

// Wait before the single repeat of an EFS stat that got no answer.
constexpr std::uint32_t kStatRetryWaitMs = 100;

// The open-and-read path; why it failed does not matter here, only that the copy is unreadable.
bool ReadByOpen(CPacket& pkt, const std::string& path, std::vector<std::uint8_t>& data) {
  std::string ignored;
  return cal::ReadRegularFile(pkt, path, data, ignored);
}

}  // namespace

// The stat's size is the yardstick for item files: either read counts only if it returns exactly
// that many bytes.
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
  // Only the router's no-such-file error means absent; any other stat failure, including a second
  // silence, is unreadable.
  if (!found) return error == efs::kErrnoNoSuchFile ? EfsCopy::kAbsent : EfsCopy::kUnreadable;
  const std::uint32_t type = mode & efs::kModeTypeMask;
  if (type == efs::kModeItemFile) {
    if (pkt.EfsGet(efs_path, cal::kItemGetMax, 0, data) && data.size() == size)
      return EfsCopy::kCopied;
    // An item larger than one reply can carry: the open-and-read path reads it in pieces.
    if (ReadByOpen(pkt, efs_path, data) && data.size() == size) return EfsCopy::kCopied;
    // Clears a partial read so the caller never sees part of a file.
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

// All 13 characters of the array are written as they stand; a failed update is traced with its
// error text.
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
