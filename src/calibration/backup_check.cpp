#include "calibration/backup_check.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "calibration/backup_files.h"
#include "calibration/backup_owner.h"
#include "calibration/sha256.h"

namespace velto::calibration {

std::optional<BackupManifest> ReadFolderManifest(const fs::path& folder, std::string& error) {
  std::vector<std::uint8_t> text;
  if (!ReadFileBounded(folder / kManifestName, kMaxManifestBytes, text, error)) return std::nullopt;
  return ParseManifest(std::string(text.begin(), text.end()), error);
}

namespace {

constexpr const char* kLinkRefused = " is a symbolic link; a backup holds plain files only";

// What a check has found so far, and the hash of every file it read for the manifest to match.
struct CheckState {
  FolderCheck check;
  std::map<std::string, FileHash> present;

  void Problem(std::string text) { check.problems.push_back(std::move(text)); }

  // Reads one of the folder's files within the bound; a file that cannot be read is a problem.
  bool Read(const fs::path& path, const std::string& relative, std::vector<std::uint8_t>& bytes) {
    std::string error;
    if (!ReadFileBounded(path, kMaxBackupFileBytes, bytes, error)) {
      Problem(error);
      return false;
    }
    present[relative] = FileHash{bytes.size(), Sha256Hex(bytes)};
    return true;
  }
};

// Every entry must be a plain file or the EFS folder; a symlink could lead the restore to write
// whatever it points at into the router.
void CheckNoLinks(const fs::path& folder, CheckState& state) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec)) state.Problem(it->path().string() + kLinkRefused);
  }
}

// The channel's record file: whole 136-byte records, each of an item the package lists.
void CheckNvRecords(const fs::path& folder, const config::DownloadServiceConfig& config,
                    int channel, CheckState& state) {
  const std::string nv_name = NvFileName(channel);
  std::vector<std::uint8_t> bytes;
  if (!state.Read(folder / nv_name, nv_name, bytes)) return;
  auto records = ParseNvRecords(bytes);
  if (!records) {
    state.Problem(nv_name + " has " + std::to_string(bytes.size()) +
                  " bytes, which is not a whole number of 136-byte records");
    return;
  }
  std::set<std::int32_t> listed(config.rf_nv_items.begin(), config.rf_nv_items.end());
  listed.insert(config.common_nv_items.begin(), config.common_nv_items.end());
  listed.insert(config.lock_nv_items.begin(), config.lock_nv_items.end());
  for (const auto& r : *records) {
    if (!listed.count(r.item)) {
      state.Problem(nv_name + " holds NV item " + std::to_string(r.item) +
                    ", which none of the package's calibration lists names");
    }
  }
  state.check.records = std::move(*records);
}

// One entry of the EFS folder: skipped when it is no item file, a problem when the lists do not
// place its item, else read and kept.
void CheckItemFile(const fs::directory_entry& entry, const config::DownloadServiceConfig& config,
                   CheckState& state) {
  const std::string name = entry.path().filename().string();
  const std::string relative = std::string(kEfsFolderName) + "/" + name;
  std::error_code type_ec;
  if (entry.is_symlink(type_ec)) {
    state.Problem(entry.path().string() + kLinkRefused);
    return;
  }
  if (IsHidden(name) || entry.is_directory(type_ec) || name == kMacBackFileName) return;
  const auto item = ItemNumberFromName(name);
  if (!item) {
    state.check.skipped.push_back(relative +
                                  " is skipped: an item file is named by its number in digits");
    return;
  }
  const auto path = RouterPathForItem(*item, config);
  if (!path) {
    state.Problem(relative + " names item " + std::to_string(*item) +
                  ", which none of the package's calibration lists names");
    return;
  }
  std::vector<std::uint8_t> bytes;
  if (state.Read(entry.path(), relative, bytes))
    state.check.item_files.push_back({name, *item, *path});
}

void CheckItemFiles(const fs::path& folder, const config::DownloadServiceConfig& config,
                    CheckState& state) {
  const fs::path efs = folder / kEfsFolderName;
  std::error_code ec;
  const auto efs_status = fs::symlink_status(efs, ec);
  if (fs::is_symlink(efs_status)) {
    state.Problem(efs.string() + kLinkRefused);
    return;
  }
  if (!fs::is_directory(efs_status)) return;
  for (fs::directory_iterator it(efs, ec), end; !ec && it != end; it.increment(ec)) {
    CheckItemFile(*it, config, state);
  }
  std::sort(state.check.item_files.begin(), state.check.item_files.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
}

// The MAC address; `need_mac` makes a missing or unreadable one a problem.
void CheckMac(const fs::path& folder, bool need_mac, CheckState& state) {
  const fs::path mac_path = folder / kMacFileName;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(mac_path, ec))) {
    if (need_mac) state.Problem(std::string(kMacFileName) + " is missing");
    return;
  }
  std::vector<std::uint8_t> mac;
  if (!state.Read(mac_path, kMacFileName, mac)) return;
  if (IsMacFileText(mac)) {
    std::array<char, 13> text{};
    std::copy(mac.begin(), mac.end(), text.begin());
    state.check.mac = text;
  } else if (need_mac) {
    state.Problem(std::string(kMacFileName) + " does not hold a MAC address (" +
                  std::to_string(mac.size()) + " bytes)");
  }
}

// The manifest, when there is one, must describe exactly the files read.
void CheckManifest(const fs::path& folder, CheckState& state) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder / kManifestName, ec))) return;
  std::string error;
  auto manifest = ReadFolderManifest(folder, error);
  if (!manifest) {
    state.Problem(error);
    return;
  }
  for (const auto& [name, hash] : manifest->files) {
    auto it = state.present.find(name);
    if (it == state.present.end()) {
      state.Problem(name + " is missing although the manifest lists it");
    } else if (it->second.size != hash.size || it->second.sha256 != hash.sha256) {
      state.Problem(name + " does not match the manifest's SHA-256: it was changed or damaged");
    }
  }
  for (const auto& [name, hash] : state.present) {
    if (!manifest->files.count(name)) state.Problem(name + " is not in the manifest");
  }
  state.check.manifest = std::move(*manifest);
}

}  // namespace

FolderCheck CheckBackupFolder(const fs::path& folder, const config::DownloadServiceConfig& config,
                              int channel, bool need_mac) {
  CheckState state;
  std::error_code ec;
  const auto folder_status = fs::symlink_status(folder, ec);
  if (ec || !fs::is_directory(folder_status)) {
    state.Problem(folder.string() + " is not a folder");
    return state.check;
  }
  CheckNoLinks(folder, state);
  CheckNvRecords(folder, config, channel, state);
  CheckItemFiles(folder, config, state);
  CheckMac(folder, need_mac, state);
  CheckManifest(folder, state);
  // Content over labels: a manifest that names another router than its calibration is damaged.
  if (auto contradiction = LabelContradiction(state.check)) {
    state.Problem(*contradiction + ": the folder is damaged");
  }
  state.check.ok = state.check.problems.empty();
  return state.check;
}

}  // namespace velto::calibration
