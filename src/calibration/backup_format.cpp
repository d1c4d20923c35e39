/*
 * Converts between backup-folder data and the fixed 136-byte NV record, and turns item numbers
 * into file names and router paths using the configuration's item lists. It also orders the item
 * lists for the PC-side and router-side backups, cuts the router list into fixed-size request
 * batches, and maps loop positions to progress percentages. Every function is pure and shares no
 * state, so they can be called in any order.
 */
#include "calibration/backup_format.h"

#include <algorithm>
#include <cstdio>

#include "link/byte_order.h"

namespace velto::calibration {
namespace {

// Progress compares config_mode against only these two values; every other mode is treated as a
// download, whose progress fills a narrower band.
constexpr std::int32_t kModeBackupNv = 2;
constexpr std::int32_t kModeRestoreNv = 3;

// Writes the low byte first; the caller must supply two writable bytes at `at`.
void PutLe16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

// The item goes at offset 0, the data at 4 and the status at 132. Bytes 2-3 and 134-135 stay zero
// because `out` is value-initialised.
NvRecordBytes EncodeNvRecord(const NvBackupRecord& record) {
  NvRecordBytes out{};
  PutLe16(out.data(), record.item);
  std::copy(record.data.begin(), record.data.end(), out.begin() + 4);
  PutLe16(out.data() + 132, record.status);
  return out;
}

// Rejecting empty input or a partial trailing record makes every subspan exactly one record long,
// so the fixed-offset reads below cannot fail. For example, 272 bytes give two records and 300
// bytes give nothing.
std::optional<std::vector<NvBackupRecord>> ParseNvRecords(std::span<const std::uint8_t> bytes) {
  if (bytes.empty() || bytes.size() % kNvRecordSize != 0) return std::nullopt;
  std::vector<NvBackupRecord> records;
  records.reserve(bytes.size() / kNvRecordSize);
  for (std::size_t at = 0; at < bytes.size(); at += kNvRecordSize) {
    const link::ByteReader r(bytes.subspan(at, kNvRecordSize));
    NvBackupRecord record;
    record.item = *r.U16Le(0);
    const auto data = *r.Bytes(4, kNvDataSize);
    std::copy(data.begin(), data.end(), record.data.begin());
    record.status = *r.U16Le(132);
    records.push_back(record);
  }
  return records;
}

// Only statuses 5, 6 and 8 count. Read-only (7) and no reply (0xFFFF) mean the item exists but
// could not be read.
bool RouterLacksNvItem(std::uint16_t status) {
  return status == kNvStatusNotActive || status == kNvStatusBadParameter ||
         status == kNvStatusNotForTarget;
}

// Statuses 0-10 index the table directly and 0xFFFF has its own name; any other value falls
// through to the generic text.
std::string NvStatusText(std::uint16_t status) {
  static constexpr std::array<const char*, 11> kTexts = {"Request completed OK",
                                                         "Internal DMSS use",
                                                         "Unrecognizable command",
                                                         "NV memory is full",
                                                         "Command failed",
                                                         "Variable was not active",
                                                         "Bad parameter in command block",
                                                         "Item was read-only",
                                                         "Item not defined for this target",
                                                         "Free memory exhausted",
                                                         "Internal use"};
  if (status < kTexts.size()) return kTexts[status];
  if (status == kNvStatusNoReply) return "NV_RWOPFAILED_S";
  return "Unknown status!";
}

std::string NvFileName(int channel) {
  return "Channel" + std::to_string(channel) + ".nv";
}

std::string EfsItemFileName(std::int32_t item) {
  char name[16];
  // Zero-pads to eight digits, so item 20207 becomes "00020207". The 16-byte buffer also fits any
  // negative int.
  std::snprintf(name, sizeof name, "%08d", static_cast<int>(item));
  return name;
}

// The nine-digit limit keeps value*10 within int32 (the largest is 999999999). Leading zeros are
// accepted, so "00020207" reads back as 20207.
std::optional<std::int32_t> ItemNumberFromName(const std::string& name) {
  if (name.empty() || name.size() > 9) return std::nullopt;
  std::int32_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::string RfnvItemPath(std::int32_t item) {
  return kRfnvFolder + EfsItemFileName(item);
}

// An item below 60000 has a path only if efs_rf_items lists it, and that path is under the rfnv
// folder. From 60000 on, the first pair with a non-empty path wins, and a pair with an empty path
// is skipped so that a later duplicate can still supply one.
std::optional<std::string> RouterPathForItem(std::int32_t item,
                                             const config::DownloadServiceConfig& config) {
  if (item < kFirstPairedItem) {
    const auto& list = config.efs_rf_items;
    if (std::find(list.begin(), list.end(), item) == list.end()) return std::nullopt;
    return RfnvItemPath(item);
  }
  for (const auto& pair : config.efs_items_by_path) {
    if (pair.item == item && !pair.path.empty()) return pair.path;
  }
  return std::nullopt;
}

// The order is radio items, then common items (option 2 only), then lock items (only when
// save_lock_nv is also non-zero). Duplicates across lists are kept.
std::vector<std::int32_t> PcNvItemList(const config::DownloadServiceConfig& config) {
  std::vector<std::int32_t> items = config.rf_nv_items;
  if (config.nv_option == 2) {
    items.insert(items.end(), config.common_nv_items.begin(), config.common_nv_items.end());
    if (config.save_lock_nv != 0) {
      items.insert(items.end(), config.lock_nv_items.begin(), config.lock_nv_items.end());
    }
  }
  return items;
}

// Unlike the PC list, this one adds the EFS item numbers and never the lock items.
std::vector<std::int32_t> BoardNvItemList(const config::DownloadServiceConfig& config) {
  std::vector<std::int32_t> items = config.rf_nv_items;
  items.insert(items.end(), config.efs_rf_items.begin(), config.efs_rf_items.end());
  if (config.nv_option == 2) {
    items.insert(items.end(), config.common_nv_items.begin(), config.common_nv_items.end());
  }
  return items;
}

// Fills slots in order and closes a batch when it is full; `more` is true only if items remain. If
// the batch size were 50, 120 items would give 50 (more), 50 (more) and 20 (last), while exactly
// 100 items would give no empty third batch. Empty input gives no batches.
std::vector<BoardBatch> BoardBatches(std::span<const std::int32_t> items) {
  std::vector<BoardBatch> batches;
  BoardBatch batch;
  batch.slots.fill(kCalItemsEmptySlot);
  for (std::size_t i = 0; i < items.size(); ++i) {
    batch.slots[batch.count++] = static_cast<std::uint32_t>(items[i]);
    if (batch.count == kCalItemsBatchSize) {
      batch.more = i + 1 < items.size();
      batches.push_back(batch);
      batch = {};
      batch.slots.fill(kCalItemsEmptySlot);
    }
  }
  if (batch.count > 0) {
    batch.more = false;
    batches.push_back(batch);
  }
  return batches;
}

// Backup-only with n=4 gives 24, 49, 73, 98. A download scales that to a tenth plus 5: 98 gives 14
// and 24 gives 7. With n=0 the end value is returned.
std::int32_t BackupProgress(std::size_t i, std::size_t n, std::int32_t config_mode) {
  if (n == 0) return config_mode == kModeBackupNv ? 98 : 14;
  auto v = static_cast<std::int32_t>((98 * (i + 1)) / n);
  if (config_mode != kModeBackupNv) v = (v * 10) / 100 + 5;
  return v;
}

// Using i rather than i+1 means 100 is never reached: with n=4, restore-only gives 0, 25, 50, 75,
// and a download maps 75 to 6+90=96.
std::int32_t RestoreProgress(std::size_t i, std::size_t n, std::int32_t config_mode) {
  if (n == 0) return config_mode == kModeRestoreNv ? 0 : 90;
  auto v = static_cast<std::int32_t>((100 * i) / n);
  if (config_mode != kModeRestoreNv) v = (v * 8) / 100 + 90;
  return v;
}

// Exactly 13 bytes are required: twelve hexadecimal digits in either case, then a NUL.
bool IsMacFileText(std::span<const std::uint8_t> bytes) {
  if (bytes.size() != kMacFileSize || bytes[12] != 0) return false;
  return std::all_of(bytes.begin(), bytes.begin() + 12, [](std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
  });
}

}  // namespace velto::calibration
