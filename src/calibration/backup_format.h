#pragma once

// The calibration backup folder's formats as pure functions: the 136-byte NV record, the names of
// the folder's files, the router paths of EFS item files, the router-side batches and the progress
// arithmetic of the backup and the restore. Folders written by other tools and by earlier runs
// use the same formats, so nothing here may change shape.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/packet.h"
#include "config/download_config.h"

namespace velto::calibration {

inline constexpr std::size_t kNvRecordSize = 136;
inline constexpr std::uint16_t kNvStatusNoReply = 0xFFFF;
inline constexpr std::uint16_t kNvStatusNotActive = 5;
inline constexpr std::uint16_t kNvStatusBadParameter = 6;
inline constexpr std::uint16_t kNvStatusReadOnly = 7;
inline constexpr std::uint16_t kNvStatusNotForTarget = 8;

// Whether a failed NV read's status is the router saying it has no such item (not active, an
// unknown item, not one of this model's): a backup without it loses nothing.
bool RouterLacksNvItem(std::uint16_t status);

struct NvBackupRecord {
  std::uint16_t item = 0;
  NvData data{};
  std::uint16_t status = 0;
};

using NvRecordBytes = std::array<std::uint8_t, kNvRecordSize>;
NvRecordBytes EncodeNvRecord(const NvBackupRecord& record);
// A record file: nothing unless it is a whole, non-zero number of records.
std::optional<std::vector<NvBackupRecord>> ParseNvRecords(std::span<const std::uint8_t> bytes);

// The text of an NV read or write status.
std::string NvStatusText(std::uint16_t status);

// Names inside a backup folder.
inline constexpr const char* kEfsFolderName = "ITEM_EFS_RFNV";
inline constexpr const char* kMacFileName = "wifi_mac";
inline constexpr const char* kManifestName = "manifest.json";
// The copy a failed update keeps inside its backup folder for the next start's repair. It lives
// there across every new backup of that folder.
inline constexpr const char* kSavedCopyName = "SaveNV";
// A file some routers' backups carry that must never go back into a router.
inline constexpr const char* kMacBackFileName = "EFS_MAC_Back_File";
inline constexpr std::size_t kMacFileSize = 13;
std::string NvFileName(int channel);             // "Channel0.nv"
std::string EfsItemFileName(std::int32_t item);  // "%08d"
// The item number of an EFS item file's name: only names of one to nine decimal digits have one.
std::optional<std::int32_t> ItemNumberFromName(const std::string& name);

inline constexpr const char* kRfnvFolder = "nv/item_files/rfnv/";
// Item numbers from here on live at the path their pair in the configuration gives.
inline constexpr std::int32_t kFirstPairedItem = 60000;
std::string RfnvItemPath(std::int32_t item);
// Where an item file goes back into the router: nothing when no list names the item.
std::optional<std::string> RouterPathForItem(std::int32_t item,
                                             const config::DownloadServiceConfig& config);

// The item lists of the PC-side NV backup for the NV option, in order.
std::vector<std::int32_t> PcNvItemList(const config::DownloadServiceConfig& config);
// The router-side backup's list (radio, EFS item numbers, and common items with option 2).
std::vector<std::int32_t> BoardNvItemList(const config::DownloadServiceConfig& config);

// One request of the router-side backup: up to 50 item numbers.
struct BoardBatch {
  bool more = false;
  std::uint16_t count = 0;
  CalItemsBatch slots{};
};
std::vector<BoardBatch> BoardBatches(std::span<const std::int32_t> items);

// Progress of item i (0-based) of n during the NV backup; the backup-only mode runs 98/n .. 98,
// a download 5 .. 14.
std::int32_t BackupProgress(std::size_t i, std::size_t n, std::int32_t config_mode);
// Progress of record i of n during the restore; the restore-only mode runs 0 .. below 100, a
// download 90 .. 97.
std::int32_t RestoreProgress(std::size_t i, std::size_t n, std::int32_t config_mode);

// A MAC text as the backup keeps it: 12 hexadecimal digits and a NUL.
bool IsMacFileText(std::span<const std::uint8_t> bytes);

}  // namespace velto::calibration
