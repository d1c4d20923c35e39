/*
 * Reads the DOWNLOADBL sections of a download configuration document into DownloadServiceConfig
 * and writes the two folder paths back into such a document. Load(path) only loads the file into a
 * CXmlDocument, and Load(document) does all the reading: it refuses an ill-formed document and
 * then reads each item with FindChild, which searches only forward, so items are taken in one
 * fixed order. ReadFileList turns each file-list text into DownloadFileEntry records, checks every
 * image on disk and adds its size to total_image_bytes. Each failure goes through Fail, which
 * clears valid and stores the reason in error.
 */
#include "config/download_config.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "config/xml_document.h"
#include "config/xml_encoding.h"

namespace velto::config {
namespace {

// The same six characters that isspace accepts in the default C locale.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Always returns at least one piece: "a,,b" gives "a", "", "b", an empty text gives one empty
// piece, and a trailing separator gives a trailing empty piece.
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    pieces.push_back(text.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) return pieces;
    start = at + 1;
  }
}

// With spaces_only, only ' ' is stripped, so tabs or line breaks around a file name stay in it.
std::string_view Trim(std::string_view text, bool spaces_only) {
  const auto blank = [spaces_only](char c) { return spaces_only ? c == ' ' : IsSpace(c); };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Keeps the low 8 bits: 0x1234 gives 0x34, 300 gives 44 and -1 gives 0xFF.
std::uint8_t LowByte(std::int64_t value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

// Digits are read only up to the first non-digit, so "12abc" gives 12, and "" or "+" gives 0; "
// -99999999999" saturates to -2147483648.
std::int32_t ParseConfigInt(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::int64_t value = 0;
  // One above the int32 maximum, so that -2147483648 can be reached, while the clamp inside the
  // loop keeps value * 10 from overflowing int64.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(value * 10 + (text[i] - '0'), kLimit);
  }
  if (negative) return static_cast<std::int32_t>(-value);
  return static_cast<std::int32_t>(std::min(value, kLimit - 1));
}

// Stops at the first character that is not a hex digit, so "0x1Fz" gives 0x1F and "0x" alone gives
// 0. The 0x prefix is skipped only right after the leading white space.
std::uint32_t ParseConfigHex(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsSpace(text[i])) ++i;
  if (text.size() - i >= 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      break;
    }
    // value is never above 0xFFFFFFFF before this step, so value * 16 + digit always fits in 64
    // bits.
    value = std::min<std::uint64_t>(value * 16 + digit, 0xFFFFFFFFull);
  }
  return static_cast<std::uint32_t>(value);
}

// An empty text still yields one piece, so it gives the list {0}.
std::vector<std::int32_t> ParseIntList(std::string_view text) {
  std::vector<std::int32_t> list;
  for (const auto piece : Split(text, ',')) list.push_back(ParseConfigInt(piece));
  return list;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  }
  return true;
}

// Returns false so that callers can write return Fail(...).
bool DownloadServiceConfig::Fail(std::string why) {
  valid = false;
  error = std::move(why);
  return false;
}

// Entries are separated by ';' and fields by ','. The fields are name, hex open code, header flag,
// type, and optionally the open-multi flag and the partition name. number also counts skipped
// blank pieces, so each message names the entry's position in the text.
bool DownloadServiceConfig::ReadFileList(std::string_view item, const std::string& text,
                                         std::vector<DownloadFileEntry>& list) {
  int number = 0;
  for (const auto entry_text : Split(text, ';')) {
    ++number;
    if (Trim(entry_text, false).empty()) continue;  // after a trailing ';'
    const auto fields = Split(entry_text, ',');
    const std::string where = std::string(item) + " entry " + std::to_string(number);
    if (fields.size() < 4) {
      return Fail(where + ": needs at least file name, open code, header flag and type");
    }
    const std::string name(Trim(fields[0], true));
    if (!IsPlainFileName(name)) {
      return Fail(where + ": \"" + name + "\" is not a plain file name in the package folder");
    }
    // The names are handed over as u8string so that the filesystem library reads their bytes as
    // UTF-8.
    const std::filesystem::path folder(std::u8string(package_folder.begin(), package_folder.end()));
    const std::filesystem::path joined = folder / std::u8string(name.begin(), name.end());
    const std::u8string joined_text = joined.u8string();
    DownloadFileEntry entry;
    entry.path.assign(joined_text.begin(), joined_text.end());
    // The limit is counted in UTF-16 units because that is what the record's path field holds.
    if (Utf8ToUtf16(entry.path).size() > kMaxRecordPathLength) {
      return Fail(where + ": path longer than 255 characters: " + entry.path);
    }
    std::error_code ec;
    // The error_code overloads turn a missing or unreadable file into this failure message instead
    // of an exception.
    const bool regular = std::filesystem::is_regular_file(joined, ec);
    const std::uintmax_t size = regular ? std::filesystem::file_size(joined, ec) : 0;
    if (!regular || ec || size < 2) {
      return Fail(where + ": package file missing or shorter than 2 bytes: " + entry.path);
    }
    // Subtracting before adding keeps the check itself from wrapping. With 0xFFFFFF00 bytes
    // already counted, only 0xFF bytes remain, so a 0x200-byte file fails here.
    if (size > std::numeric_limits<std::uint32_t>::max() - total_image_bytes) {
      return Fail(where + ": package images exceed 4 GiB in total: " + entry.path);
    }
    entry.size = static_cast<std::uint32_t>(size);
    total_image_bytes += entry.size;
    // The open code is parsed as hex and cut to one byte, so "0x1FF" gives 0xFF.
    entry.open_code = LowByte(ParseConfigHex(fields[1]));
    entry.hd_file = ParseConfigInt(fields[2]);
    entry.download_type = ParseConfigInt(fields[3]);
    if (fields.size() > 4) entry.open_multi_with_name = ParseConfigInt(fields[4]);
    if (fields.size() > 5) entry.partition_name = std::string(fields[5]);
    list.push_back(std::move(entry));
  }
  return true;
}

bool DownloadServiceConfig::Load(const std::string& path) {
  CXmlDocument document;
  // The result of LoadFile is not checked here; Load(document) decides from the state the document
  // is left in.
  document.LoadFile(path);  // a missing or malformed file simply has no DOWNLOADBL
  return Load(document);
}

bool DownloadServiceConfig::Load(CXmlDocument& doc) {
  common_nv_items.clear();
  rf_nv_items.clear();
  lock_nv_items.clear();
  efs_rf_items.clear();
  file_list.clear();
  total_image_bytes = 0;
  error.clear();
  doc.Rewind();
  // A cut or damaged file must not pass for a package: its lists would silently come out short
  // (a missing file list reads as no files at all).
  if (doc.ill_formed()) return Fail("the configuration file is not well formed");

  // Each DOWNLOADBL section is read in turn. Later sections overwrite the scalar fields and append
  // to the lists, and valid becomes true only after a section has been read to its end.
  while (doc.FindChild("DOWNLOADBL")) {
    doc.EnterChild();
    // A missing item leaves the search on the item before it, which is then read again.
    bool found = false;
    // FindChild searches only forward from the child position, so the items below must be read in
    // the order they appear in the file.
    const auto item = [&doc, &found](std::string_view name) {
      found = doc.FindChild(name);
      return doc.GetChildText();
    };
    // Said when a list could not be read because its element is missing.
    const auto missing = [&found] {
      return found ? std::string() : " (the element is missing: the item before it was read)";
    };
    item("ITEM_MODE");
    nv_option = ParseConfigInt(item("ITEM_NVOPTION"));
    package_folder = item("ITEM_VERSIONFILE_PATH");
    // Checked before the file lists, because every image path is joined to this folder.
    if (package_folder.empty()) return Fail("ITEM_VERSIONFILE_PATH is empty: no package folder");
    backup_root_folder = item("ITEM_NVFILE_PATH");
    save_lock_nv = ParseConfigInt(item("ITEM_SAVELOCKDATA"));
    dvbh_certification = ParseConfigInt(item("ITEM_DVBH_Certificatioin"));
    for (auto n : ParseIntList(item("ITEM_COMMONNV"))) common_nv_items.push_back(n);
    for (auto n : ParseIntList(item("ITEM_RFNV"))) rf_nv_items.push_back(n);
    for (auto n : ParseIntList(item("ITEM_LOCKNV"))) lock_nv_items.push_back(n);
    for (auto n : ParseIntList(item("ITEM_EFS_RFNV"))) efs_rf_items.push_back(n);
    int number = 0;
    const std::string pairs = item("ITEM_EFS_RFNV_OVER6W");
    // Pairs of item and path, for example "5,/nv/a;6,/nv/b" gives two EfsItemPath records. Blank
    // pieces are skipped, and an entry without a path fails.
    for (const auto entry : Split(pairs, ';')) {
      ++number;
      if (Trim(entry, false).empty()) continue;
      const auto fields = Split(entry, ',');
      // fields[0] always exists, because Split returns at least one piece.
      const std::string_view efs_path = fields.size() > 1 ? Trim(fields[1], false) : "";
      if (efs_path.empty()) {
        return Fail("ITEM_EFS_RFNV_OVER6W entry " + std::to_string(number) +
                    ": needs an item number and an EFS path" + missing());
      }
      efs_items_by_path.push_back({ParseConfigInt(fields[0]), std::string(efs_path)});
    }
    check_download_mode = ParseConfigInt(item("ITEM_CHECKDOWNLOADMODE"));
    autorun_subsystem = LowByte(ParseConfigInt(item("ITEM_Autorun_sub_ID")));
    verify_subsystem = LowByte(ParseConfigInt(item("ITEM_VERIFY_SUB_SYS_ID")));
    certification_subsystem = LowByte(ParseConfigInt(item("ITEM_Certificatioin_sub_ID")));
    dvbh_efs_path = item("ITEM_DVBH_EFS_PATH");
    programmer_file = item("ITEM_DL_armprg");
    sahara_programmer = ParseConfigInt(item("ITEM_DL_armprg_type_Sahara"));
    high_speed_usb = ParseConfigInt(item("ITEM_HSUSB"));
    trust_mode = LowByte(ParseConfigInt(item("ITEM_trustmode")));
    overwrite_partition_table = ParseConfigInt(item("ITEM_PartitionDL"));
    // A missing list element makes the previous item's text be parsed as a file list, so the note
    // from missing() is added to the reason that Fail stored.
    if (!ReadFileList("ITEM_DOWNLOAD_FILElIST", item("ITEM_DOWNLOAD_FILElIST"), file_list)) {
      error += missing();
      return false;
    }
    if (!ReadFileList("ITEM_DOWNLOAD_URGFLIELIST", item("ITEM_DOWNLOAD_URGFLIELIST"),
                      urgent_file_list)) {
      error += missing();
      return false;
    }
    mac_command_selector = ParseConfigInt(item("ITEM_READ_WIFIMAC_DIAGCMD"));
    ufi_device = ParseConfigInt(item("ITEM_UFI"));
    doc.LeaveElement();
    valid = true;
  }
  return true;
}

// Changes only the first DOWNLOADBL section and silently skips either folder item when it is
// absent. Each item is entered because SetText replaces the element at the current position. The
// final Rewind leaves the positions at the start for a later Load or save.
bool WritePackageFolders(CXmlDocument& doc, const std::string& package_folder,
                         const std::string& backup_folder) {
  doc.Rewind();
  if (!doc.FindChild("DOWNLOADBL")) return false;
  doc.EnterChild();
  if (doc.FindChild("ITEM_VERSIONFILE_PATH")) {
    doc.EnterChild();
    doc.SetText(package_folder);
    doc.LeaveElement();
  }
  if (doc.FindChild("ITEM_NVFILE_PATH")) {
    doc.EnterChild();
    doc.SetText(backup_folder);
    doc.LeaveElement();
  }
  doc.Rewind();
  return true;
}

}  // namespace velto::config
