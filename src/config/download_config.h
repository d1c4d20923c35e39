#pragma once

// DownloadServiceConfig: everything the update engine takes from download.xml. Filled once by
// Load, which also checks that every image of the two file lists is present in the package folder.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto::config {

class CXmlDocument;

// How a file-list image is sent (the transfer method of the image streaming).
enum class DownloadType : std::int32_t {
  kNormal = 0,
  kStreamAsy = 1,
  kHighSpeedQsc = 2,
  kHighSpeedMdm = 3,
  kChecksum = 4,
};

// The longest path a file record holds (the record keeps 256 characters with the terminator).
inline constexpr std::size_t kMaxRecordPathLength = 255;

struct DownloadFileEntry {
  std::string path;  // package folder joined with the file name (at most 255 UTF-16 units)
  std::uint32_t size = 0;
  std::uint8_t open_code = 0;
  std::int32_t hd_file = 0;
  std::int32_t download_type = 0;
  std::int32_t open_multi_with_name = 0;
  std::string partition_name;
};

struct EfsItemPath {
  std::int32_t item = 0;
  std::string path;
};

class DownloadServiceConfig {
 public:
  DownloadServiceConfig() = default;
  virtual ~DownloadServiceConfig() = default;

  // Reads the configuration from a file. A missing file or one without DOWNLOADBL is no error
  // (true, valid stays as it was); an empty package folder, a missing or too short image, a
  // malformed list entry or a file name that leaves the package folder fail (false, valid false)
  // and `error` says why.
  bool Load(const std::string& path);
  // The same for a document already loaded (positions are rewound first).
  bool Load(CXmlDocument& document);

  std::int32_t mode = 0;
  std::int32_t nv_option = 0;
  std::string package_folder;
  std::string backup_root_folder;
  std::int32_t save_lock_nv = 0;
  std::int32_t dvbh_certification = 0;
  std::int32_t ufi_device = 0;
  std::int32_t mac_command_selector = 0;
  std::int32_t sahara_programmer = 0;
  bool valid = false;
  std::int32_t check_download_mode = 0;
  std::uint8_t autorun_subsystem = 0;
  std::uint8_t verify_subsystem = 0;
  std::uint8_t certification_subsystem = 0;
  std::string dvbh_efs_path;
  std::string programmer_file;
  std::string second_programmer_file;
  std::int32_t high_speed_usb = 0;
  std::uint8_t trust_mode = 0;
  std::int32_t overwrite_partition_table = 0;
  std::uint32_t total_image_bytes = 0;
  std::uint32_t urgent_byte_counter = 0;
  std::vector<std::int32_t> common_nv_items;
  std::vector<std::int32_t> rf_nv_items;
  std::vector<std::int32_t> lock_nv_items;
  std::vector<std::int32_t> efs_rf_items;
  std::vector<EfsItemPath> efs_items_by_path;
  std::vector<DownloadFileEntry> file_list;
  std::vector<DownloadFileEntry> urgent_file_list;

  // Why the last Load failed; empty after a successful one.
  std::string error;

 private:
  bool Fail(std::string why);
  bool ReadFileList(std::string_view item, const std::string& text,
                    std::vector<DownloadFileEntry>& list);
};

// Writes the package folder and the backup folder into a loaded download.xml (its
// ITEM_VERSIONFILE_PATH and ITEM_NVFILE_PATH), the way the start-up prepares the work folder.
// False when the document has no DOWNLOADBL.
bool WritePackageFolders(CXmlDocument& document, const std::string& package_folder,
                         const std::string& backup_folder);

// Grammar helpers of download.xml, exposed for tests.
// Decimal: leading white space, optional sign, digits to the first non-digit; none gives 0;
// saturates at the 32-bit signed limits.
std::int32_t ParseConfigInt(std::string_view text);
// Hexadecimal with an optional 0x; saturates at 0xFFFFFFFF.
std::uint32_t ParseConfigHex(std::string_view text);
// Splits at every comma; every piece (an empty one too) becomes a number.
std::vector<std::int32_t> ParseIntList(std::string_view text);
// True when `name` names a plain file directly inside a folder: not empty, no separators, no
// drive or stream colon, not "." or "..".
bool IsPlainFileName(std::string_view name);

}  // namespace velto::config
