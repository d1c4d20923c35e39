#pragma once

// Helpers of the engine's calibration backup and restore that its shared header does not list:
// copying one EFS item out of and into the router, and the MAC file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velto::calibration {
struct NvBackupRecord;
}

namespace velto::engine {
class CDownloadService;
struct BackupInfo;

// The PC-side backup into the configuration's backup folder (pc_backup.cpp): sets info.nv_file,
// reads the MAC into `info` (when the configuration keeps it) and puts "wifi_mac" into the new
// backup before it replaces the old one.
bool BackupToPc(CDownloadService& engine, bool barcode_ok, int channel, BackupInfo& info);

enum class EfsCopy {
  kCopied,      // the whole file is in `data`
  kAbsent,      // no such file on the router: nothing to save
  kNotAFile,    // a folder or another kind of entry: nothing to save
  kUnreadable,  // it exists but could not be read whole: never stand in for it
};

// Reads one EFS file whole: item files in one request, or by open and read when the router's
// reply cannot carry them in one piece; regular files by open and read.
EfsCopy CopyEfsItemFromRouter(CDownloadService& engine, int channel, const std::string& efs_path,
                              std::vector<std::uint8_t>& data);

// Writes one EFS file as item or regular file, as the router holds it (or by its size when the
// router has none yet).
bool PutEfsItemToRouter(CDownloadService& engine, int channel,
                        const std::vector<std::uint8_t>& data, const std::string& efs_path);

// How one NV record went back into the router.
enum class NvWriteResult {
  kWritten,  // the router holds the record's data (read back)
  kRefused,  // the router refused the item (inactive, read-only) and does not hold the data
  kFailed,   // no answer, or the data read back differs
};

// Writes one NV record and reads it back. A write the router refuses is no restore: the item
// counts as written only when the router already holds the record's data (an item written once
// at the factory and kept through the flash). `status` is the router's status of the write.
NvWriteResult WriteNvRecord(CDownloadService& engine, int channel,
                            const calibration::NvBackupRecord& record, std::uint16_t& status);

// Writes "wifi_mac" (13 bytes) into a committed backup folder, keeping its manifest true.
bool SaveMacFile(const std::filesystem::path& folder, const std::array<char, 13>& mac,
                 CDownloadService& engine, int channel);

}  // namespace velto::engine
