// velto config show: reads a download.xml and its package folder and prints what the update would
// use, so a user can check a package before flashing with it.
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#include "app/cli.h"
#include "app/operation_setup.h"
#include "app/package_source.h"
#include "config/download_config.h"
#include "config/xml_document.h"
#include "config/xml_encoding.h"
#include "host/work_folder.h"
#include "platform/path_text.h"
#include "platform/temp_folder.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;
using config::DownloadFileEntry;
using config::DownloadServiceConfig;

using platform::PathText;
using platform::Utf8Path;
// A path as valid UTF-8 for printing: bytes that are not UTF-8 show as U+FFFD.
std::string Printable(const std::string& text) {
  // The round trip through UTF-16 is what turns stray bytes into U+FFFD; the same text goes into
  // both the JSON and the human report, so both show the path alike.
  return config::Utf16ToUtf8(config::Utf8ToUtf16(text));
}

// Any value other than 0, 1 or 2, negative ones included, names itself "unknown" instead of
// failing, so a file with an odd option can still be shown.
const char* NvOptionName(std::int32_t option) {
  switch (option) {
    case 0:
      return "NoBackup";
    case 1:
      return "RF";
    case 2:
      return "All";
    default:
      return "unknown";
  }
}

const char* TypeName(std::int32_t type) {
  static constexpr const char* kNames[] = {"Normal", "StreamAsy", "HIGHSPEED_QSC", "HIGHSPEED_MDM",
                                           "CHECKSUMDL"};
  // The bound 5 is the array's length. For example, type 3 gives "HIGHSPEED_MDM", while 5 or -1
  // gives "unknown" rather than reading past the table.
  return type >= 0 && type < 5 ? kNames[type] : "unknown";
}

// The text of one DOWNLOADBL item, read without disturbing the document for the real load.
std::string ItemText(config::CXmlDocument& doc, const char* item) {
  // Rewinding first makes the search start at the document's root wherever an earlier call left
  // the cursor. Rewinding after leaves the root for WritePackageFolders and the load.
  doc.Rewind();
  std::string text;
  // If DOWNLOADBL or the item is missing, the result is an empty string, which the caller treats
  // like an item written empty: the file's folder is put in.
  if (doc.FindChild("DOWNLOADBL") && doc.EnterChild() && doc.FindChild(item)) {
    text = doc.GetChildText();
  }
  doc.Rewind();
  return text;
}

// The JSON always gets the whole list. The human text gets it in full only when in_full is set;
// otherwise it gets a count, the distinct count, and the first and last items.
void DescribeList(const char* label, const std::vector<std::int32_t>& items, bool in_full,
                  nlohmann::ordered_json& json, const char* key, std::ostringstream& human) {
  json[key] = items;
  human << label << ": " << items.size();
  // An empty list stops here, because front() and back() below would be undefined on it.
  if (items.empty()) {
    human << '\n';
    return;
  }
  if (in_full) {
    human << ':';
    // Only the first item is preceded by a space, so {1, 2} prints as ": 1, 2".
    for (std::size_t i = 0; i < items.size(); ++i) human << (i ? ", " : " ") << items[i];
    human << '\n';
    return;
  }
  // Example: items {5, 3, 5} print as "3 (2 distinct), first 5, last 5".
  const std::set<std::int32_t> distinct(items.begin(), items.end());
  human << " (" << distinct.size() << " distinct), first " << items.front() << ", last "
        << items.back() << '\n';
}

void DescribeFiles(const char* label, const std::vector<DownloadFileEntry>& files,
                   nlohmann::ordered_json& json, const char* key, std::ostringstream& human) {
  nlohmann::ordered_json list = nlohmann::json::array();
  human << label << ": " << files.size() << " files\n";
  for (const auto& f : files) {
    // The human row shows only the file name; the full path is kept under "path" in the JSON.
    const std::string name = PathText(Utf8Path(f.path).filename());
    list.push_back({{"file", name},
                    {"path", f.path},
                    {"size", f.size},
                    {"open_code", f.open_code},
                    {"hd_file", f.hd_file},
                    {"type", f.download_type},
                    {"type_name", TypeName(f.download_type)},
                    {"open_multi_with_name", f.open_multi_with_name},
                    {"partition", f.partition_name}});
    // The open code prints as two uppercase hex digits, so 10 becomes "0x0A". std::dec and
    // setfill(' ') then put the stream back, so later numbers and the next row's size are neither
    // hex nor zero-padded.
    human << "  " << std::left << std::setw(42) << name << std::right << std::setw(10) << f.size
          << " bytes  open code 0x" << std::hex << std::uppercase << std::setw(2)
          << std::setfill('0') << static_cast<unsigned>(f.open_code) << std::dec
          << std::setfill(' ') << "  header " << f.hd_file << "  type " << f.download_type << " ("
          << TypeName(f.download_type) << ")  multi " << f.open_multi_with_name << "  "
          << f.partition_name << '\n';
  }
  json[key] = list;
}

// Without a path the package is prepared as every start of the tool prepares it: written into the
// work folder, with download.xml pointed there. The show then loads it and reports the outcome.
bool PrepareStartPackage(CommandContext& ctx, fs::path& file) {
  std::string error;
  std::vector<std::string> notes;
  auto package = OpenPackage(ctx.options(), error, notes);
  // Notes from opening the package are passed on even when the preparation fails further down.
  for (const auto& n : notes) ctx.Note(n);
  host::WorkFolder work;
  // A temporary folder is asked for only once a package opened; otherwise error still holds
  // OpenPackage's reason for the message below.
  const fs::path temp = package ? platform::TemporaryFolder(error) : fs::path();
  if (package && !temp.empty() &&
      host::PrepareWorkFolder(
          *package, temp, [](const std::string&, std::string&) { return true; }, work, error)) {
    file = work.config_file;
    return true;
  }
  // The failing result carries valid false, so JSON output still tells of the failure. The caller
  // returns kExitFailure itself once false comes back.
  ctx.AddResult({{"valid", false}});
  ctx.Fail(kExitFailure, "cannot prepare " + PackageLabel(ctx.options()) + ": " + error);
  return false;
}

int RunConfigShow(CommandContext& ctx, const std::string& given) {
  fs::path file = Utf8Path(given);
  // Only an empty argument prepares the start package; a failed preparation has already reported
  // its error.
  if (given.empty() && !PrepareStartPackage(ctx, file)) return kExitFailure;
  std::error_code ec;
  // A folder argument means the download.xml inside it, so "pkg" becomes "pkg/download.xml".
  if (fs::is_directory(file, ec)) file /= "download.xml";
  const fs::path absolute = fs::absolute(file, ec);
  // If the absolute form cannot be made, the path stays as given rather than becoming empty.
  if (!ec) file = absolute;

  nlohmann::ordered_json result;
  std::ostringstream human;
  const std::string shown = Printable(PathText(file));
  result["file"] = shown;
  human << "configuration: " << shown << '\n';
  if (given.empty()) {
    result["package"] = PackageLabel(ctx.options());
    human << "package: " << PackageLabel(ctx.options()) << '\n';
  }

  config::CXmlDocument doc;
  // LoadFile's result tells only whether the document is well formed. A file that cannot be read
  // at all shows in file_error, which is checked first and is fatal; a badly formed document is
  // only a warning.
  const bool well_formed = doc.LoadFile(PathText(file));
  if (const auto& failed = doc.file_error()) {
    result["valid"] = false;
    result["report"] = doc.report();
    ctx.AddResult(result);
    return ctx.Fail(kExitFailure, "cannot read " + shown + ": " + failed->reason);
  }
  result["well_formed"] = well_formed;
  if (!well_formed) {
    result["report"] = doc.report();
    human << "warning: the document is not well formed: " << doc.report() << '\n';
  }

  // A package as delivered leaves both folders empty; the tool fills them with its work folder
  // before loading. Here the folder of the given file plays the work folder, in memory only.
  const std::string folder = PathText(file.parent_path());
  // Both items are read before WritePackageFolders, since that call writes into the same items.
  const std::string written_package = ItemText(doc, "ITEM_VERSIONFILE_PATH");
  const std::string written_backup = ItemText(doc, "ITEM_NVFILE_PATH");
  const bool fill_package = written_package.empty();
  const bool fill_backup = written_backup.empty();
  // Each folder is filled only if it was empty; the other passes its written value back unchanged.
  // For example, a written package folder with an empty backup item sets only the backup to the
  // file's folder.
  if (fill_package || fill_backup) {
    config::WritePackageFolders(doc, fill_package ? folder : written_package,
                                fill_backup ? folder : written_backup);
  }

  DownloadServiceConfig cfg;
  // The load result is checked only after printing, so even a failed load shows what was parsed.
  const bool loaded = cfg.Load(doc);
  const auto filled_note = [](bool filled) {
    return filled ? " (empty in the file: the file's folder is used)" : "";
  };

  result["nv_option"] = cfg.nv_option;
  result["package_folder"] = cfg.package_folder;
  result["package_folder_from_file_location"] = fill_package;
  result["backup_root_folder"] = cfg.backup_root_folder;
  result["backup_folder_from_file_location"] = fill_backup;
  result["save_lock_nv"] = cfg.save_lock_nv;
  result["dvbh_certification"] = cfg.dvbh_certification;
  human << "NV option: " << cfg.nv_option << " (" << NvOptionName(cfg.nv_option) << ")\n"
        << "package folder: " << cfg.package_folder << filled_note(fill_package) << '\n'
        << "backup folder: " << cfg.backup_root_folder << filled_note(fill_backup) << '\n'
        << "save lock NV: " << cfg.save_lock_nv << '\n'
        << "DVB-H certification: " << cfg.dvbh_certification << '\n';
  DescribeList("common NV items", cfg.common_nv_items, true, result, "common_nv_items", human);
  DescribeList("RF NV items", cfg.rf_nv_items, false, result, "rf_nv_items", human);
  DescribeList("lock NV items", cfg.lock_nv_items, false, result, "lock_nv_items", human);
  DescribeList("EFS RF items", cfg.efs_rf_items, false, result, "efs_rf_items", human);
  nlohmann::ordered_json pairs = nlohmann::json::array();
  human << "EFS items by path: " << cfg.efs_items_by_path.size() << '\n';
  for (const auto& p : cfg.efs_items_by_path) {
    pairs.push_back({{"item", p.item}, {"path", p.path}});
    human << "  " << p.item << ' ' << p.path << '\n';
  }
  result["efs_items_by_path"] = pairs;

  result["check_download_mode"] = cfg.check_download_mode;
  result["autorun_subsystem"] = cfg.autorun_subsystem;
  result["verify_subsystem"] = cfg.verify_subsystem;
  result["certification_subsystem"] = cfg.certification_subsystem;
  result["dvbh_efs_path"] = cfg.dvbh_efs_path;
  result["programmer_file"] = cfg.programmer_file;
  result["sahara_programmer"] = cfg.sahara_programmer;
  result["high_speed_usb"] = cfg.high_speed_usb;
  result["trust_mode"] = cfg.trust_mode;
  result["overwrite_partition_table"] = cfg.overwrite_partition_table;
  // The casts print these fields as numbers even if their type is a character type.
  human << "check download mode: " << cfg.check_download_mode << '\n'
        << "autorun subsystem: " << static_cast<unsigned>(cfg.autorun_subsystem) << '\n'
        << "verify subsystem: " << static_cast<unsigned>(cfg.verify_subsystem) << '\n'
        << "certification subsystem: " << static_cast<unsigned>(cfg.certification_subsystem) << '\n'
        << "DVB-H EFS path: " << cfg.dvbh_efs_path << '\n'
        << "programmer file: " << cfg.programmer_file << '\n'
        << "Sahara programmer: " << cfg.sahara_programmer << '\n'
        << "high-speed USB: " << cfg.high_speed_usb << '\n'
        << "trust mode: " << static_cast<unsigned>(cfg.trust_mode) << '\n'
        << "overwrite partition table: " << cfg.overwrite_partition_table << '\n';
  DescribeFiles("file list", cfg.file_list, result, "file_list", human);
  DescribeFiles("urgent file list", cfg.urgent_file_list, result, "urgent_file_list", human);
  result["mac_command_selector"] = cfg.mac_command_selector;
  result["ufi_device"] = cfg.ufi_device;
  result["total_image_bytes"] = cfg.total_image_bytes;
  result["valid"] = cfg.valid;
  human << "MAC command selector: " << cfg.mac_command_selector << '\n'
        << "UFI device: " << cfg.ufi_device << '\n'
        << "total image bytes: " << cfg.total_image_bytes << '\n'
        << "valid: " << (cfg.valid ? "yes" : "no") << '\n';
  // Printing comes before the two checks below, so the user sees every field even when the command
  // then fails.
  ctx.Print(result, human.str());
  if (!loaded) return ctx.Fail(kExitFailure, cfg.error);
  // A load that succeeded can still lack DOWNLOADBL; this reports that case with its own message.
  if (!cfg.valid) return ctx.Fail(kExitFailure, "the file has no DOWNLOADBL element");
  return kExitOk;
}

}  // namespace

void RegisterConfigCommand(CLI::App& app, CommandRunner& runner) {
  auto* config = app.add_subcommand("config", "Inspect a firmware package's download.xml");
  // A bare "config" is rejected by the parser; "show" is the only subcommand it has.
  config->require_subcommand(1);
  // The shared pointer keeps the path alive after registration returns, because the runner that
  // reads it is copied out and run later.
  auto path = std::make_shared<std::string>();
  auto* show = config->add_subcommand(
      "show", "Print the configuration a download.xml gives, with its package files and sizes");
  show->add_option("path", *path,
                   "download.xml or the package folder holding it (default: the package the tool "
                   "carries, or --package, prepared in the work folder)");
  // The callback only stores the runner; the show itself runs later with the command's context.
  show->callback([&runner, path] {
    runner = [path](CommandContext& ctx) { return RunConfigShow(ctx, *path); };
  });
}

}  // namespace velto::app
