#pragma once

// The manifest the tool writes beside the backup's own files: whose calibration it is, when and
// with which package it was taken, and a SHA-256 of every file, so that a restore can refuse a
// backup of another router or one that was damaged after it was written.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velto::calibration {

struct FileHash {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal digits
};

struct BackupManifest {
  static constexpr int kFormat = 1;
  std::string created;  // UTC, "2026-12-16T13:30:00Z"
  std::string imei;
  std::uint32_t esn = 0;
  std::array<std::string, 9> versions;
  std::string package_version_key;
  std::int32_t nv_option = 0;
  // Relative paths with "/" ("Channel0.nv", "ITEM_EFS_RFNV/00020207", "wifi_mac").
  std::map<std::string, FileHash> files;
  // Router files that exist but could not be read whole: the backup holds nothing for them.
  std::vector<std::string> unread_items;
  // NV items the router has (it did not call them inactive or unknown) that could not be read:
  // their records hold no data.
  std::vector<std::int32_t> unread_nv_items;
  // Written into the copy an update keeps for a repair: whether the router's flash had begun
  // when the copy was made. Nothing: a copy of a tool that did not say, taken as begun.
  std::optional<bool> flash_started;
};

// Whether a backup lacks calibration the router has: what could not be read, in words
// ("NV item 8000", "nv/item_files/conf/x.conf"); empty when nothing is missing.
std::vector<std::string> UnreadCalibration(const BackupManifest& manifest);
// The list above in one phrase: "NV item 8000, nv/item_files/conf/x.conf".
std::string JoinUnread(const std::vector<std::string>& unread);

std::string ManifestToJson(const BackupManifest& manifest);
// Nothing when the text is not a manifest of this format; `error` says what is wrong.
std::optional<BackupManifest> ParseManifest(const std::string& text, std::string& error);

// The current time as the manifest writes it.
std::string UtcTimestamp();
// The current UTC time in a strftime format (at most 31 characters of result).
std::string UtcTimeText(const char* format);

}  // namespace velto::calibration
