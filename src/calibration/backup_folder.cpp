/*
 * Writes a calibration backup folder as a whole through a staging folder and a swap, and checks a
 * folder before it is restored. BackupStaging::Begin first recovers from any interrupted swap,
 * then recreates the hidden staging sibling. WriteFile fills it, and Commit hashes the files into
 * the manifest, syncs them and writes the manifest last. Commit then moves the old folder aside to
 * the retired sibling, renames staging into place, carries a saved copy over and removes the
 * retired folder. A manifest in the staging folder marks it as whole, and RecoverInterruptedSwap
 * relies on that. UpdateBackupFile changes one file in place along with its manifest hash.
 * CheckBackupFolder collects every problem before anything is written to a router.
 */
#include "calibration/backup_folder.h"

#include <algorithm>
#include <fstream>
#include <set>

#include "calibration/sha256.h"
#include "platform/bounded_file.h"
#include "platform/durable_file.h"

namespace velto::calibration {
namespace {

constexpr const char* kTempSuffix = ".velto-part";
// 1 MiB: the largest manifest text read back.
constexpr std::uint64_t kMaxManifestBytes = 1u << 20;

bool IsHidden(const std::string& name) {
  return !name.empty() && name.front() == '.';
}

bool IsNvFileName(const std::string& name) {
  if (name.size() < 10 || name.rfind("Channel", 0) != 0) return false;
  if (name.compare(name.size() - 3, 3, ".nv") != 0) return false;
  const std::string digits = name.substr(7, name.size() - 10);
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsBackupEntryName(const std::string& name) {
  return IsNvFileName(name) || name == kEfsFolderName || name == kMacFileName ||
         name == kManifestName || name == kSavedCopyName ||
         name == std::string(kSavedCopyName) + ".new";
}

// Moves the saved copy from a folder that is going away into the folder that stays (never over
// one already there). True when `from` no longer holds one.
bool CarrySavedCopy(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  const fs::path copy = from / kSavedCopyName;
  // No saved copy in `from` means nothing to carry, which counts as done.
  if (!fs::exists(fs::symlink_status(copy, ec))) return true;
  // A copy already in `to` is never overwritten; `from` keeps its own, and the result is false.
  if (fs::exists(fs::symlink_status(to / kSavedCopyName, ec))) return false;
  fs::rename(copy, to / kSavedCopyName, ec);
  return !ec;
}

// Removes a retired backup unless it still holds a saved copy that could not be carried over:
// that copy may be the only good calibration of a router.
void RemoveRetired(const fs::path& retired, const fs::path& final_folder) {
  std::error_code ec;
  if (!fs::exists(retired, ec)) return;
  // The carry is tried only when the final folder exists; if it fails, the retired folder is kept
  // and not removed.
  if (fs::exists(final_folder, ec) && !CarrySavedCopy(retired, final_folder)) return;
  std::string ignored;
  RemoveFolderTree(retired, ignored);
}

fs::path Sibling(const fs::path& folder, const char* suffix) {
  fs::path clean = folder;
  // A trailing slash leaves no filename. Example: "a/b/" becomes "a/b", so Sibling("a/b/",
  // ".velto-new") gives "a/.b.velto-new".
  if (!clean.has_filename()) clean = clean.parent_path();
  // Appended piece by piece: GCC 12 warns falsely about `"." + name + suffix` (-Wrestrict).
  std::string name = ".";
  name += clean.filename().string();
  name += suffix;
  return clean.parent_path() / name;
}

fs::path Relative(const fs::path& folder, const std::string& relative) {
  fs::path out = folder;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t slash = relative.find('/', start);
    // Example: "ITEM_EFS_RFNV/00020207" becomes folder/ITEM_EFS_RFNV/00020207.
    out /= relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

bool WriteDurably(const fs::path& target, std::span<const std::uint8_t> bytes, std::string& error) {
  fs::path temp = target;
  // The temporary file is the target plus ".velto-part" in the same folder, so the rename replaces
  // it within one folder.
  temp += kTempSuffix;
  return platform::WriteFileDurably(target, temp, bytes, error);
}

std::vector<std::uint8_t> AsBytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

bool HashFile(const fs::path& path, FileHash& hash, std::string& error) {
  std::vector<std::uint8_t> bytes;
  // The hash is taken from the same bounded read used elsewhere, so an oversized or linked file
  // fails here too.
  if (!ReadFileBounded(path, kMaxBackupFileBytes, bytes, error)) return false;
  hash.size = bytes.size();
  hash.sha256 = Sha256Hex(bytes);
  return true;
}

// Writes a whole file; a short write (a full disk) is an error naming the file.
bool WriteWholeFile(const fs::path& target, std::span<const std::uint8_t> bytes,
                    std::string& error) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // The stream is closed before it is checked, so a failed flush at close counts as a failed
  // write.
  out.close();
  if (!out) {
    error = "cannot write " + target.string();
    return false;
  }
  return true;
}

}  // namespace

bool ReadFileBounded(const fs::path& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& out,
                     std::string& error) {
  out.clear();
  std::error_code ec;
  // symlink_status looks at the link itself; a status error is reported the same way as a missing
  // file.
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) {
    error = path.string() + " is missing";
    return false;
  }
  if (fs::is_symlink(status)) {
    error = path.string() + " is a symbolic link; a backup holds plain files only";
    return false;
  }
  // The reader itself refuses what is not a plain file, a link swapped in since, and a file
  // over the bound, without waiting on a FIFO.
  return platform::ReadBoundedFile(path, max_bytes, platform::FinalLink::kRefuse, out, error);
}

bool RemoveFolderTree(const fs::path& folder, std::string& error) {
  std::error_code ec;
  // remove_all removes a symlink itself, never what it points at.
  fs::remove_all(folder, ec);
  if (ec) {
    error = "cannot remove " + folder.string() + ": " + ec.message();
    return false;
  }
  return true;
}

std::vector<std::string> ListFiles(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code type_ec;
    // A listing error ends the loop without a report; the result may be partial or empty.
    if (IsHidden(name) || it->is_directory(type_ec)) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool HoldsOnlyBackupFiles(const fs::path& folder, std::string& why) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Hidden names and any unexpected entry refuse the folder.
    if (!IsBackupEntryName(name)) {
      why = folder.string() + " holds " + name + ", which is not part of a calibration backup";
      return false;
    }
  }
  // A listing error refuses the folder, so an unread folder is never replaced.
  if (ec) {
    why = "cannot list " + folder.string() + ": " + ec.message();
    return false;
  }
  return true;
}

fs::path StagingFolderFor(const fs::path& final_folder) {
  // Example: "backups/R1" gives "backups/.R1.velto-new"; the leading dot makes IsHidden skip it.
  return Sibling(final_folder, ".velto-new");
}
fs::path RetiredFolderFor(const fs::path& final_folder) {
  return Sibling(final_folder, ".velto-old");
}

void RecoverInterruptedSwap(const fs::path& final_folder) {
  std::error_code ec;
  const fs::path staging = StagingFolderFor(final_folder);
  const fs::path retired = RetiredFolderFor(final_folder);
  // A missing final folder means a swap stopped after moving the old folder aside, or no backup
  // ever existed. If neither sibling exists, nothing happens.
  if (!fs::exists(final_folder, ec)) {
    // The swap stopped between its two renames: the new backup is whole once its manifest is
    // there (Commit writes it last); otherwise the old one goes back.
    if (fs::exists(staging / kManifestName, ec)) {
      // Rename errors are left in ec without a report; the exists test below decides what follows.
      fs::rename(staging, final_folder, ec);
    } else if (fs::exists(retired, ec)) {
      fs::rename(retired, final_folder, ec);
    }
  }
  // With the final folder back, the retired one goes, after its saved copy is carried over.
  if (fs::exists(final_folder, ec)) RemoveRetired(retired, final_folder);
}

BackupStaging::BackupStaging(fs::path final_folder)
    : final_(std::move(final_folder)), staging_(StagingFolderFor(final_)) {}

BackupStaging::~BackupStaging() {
  // A staging folder that was never committed is discarded, so a failed backup leaves no
  // half-written sibling.
  if (!committed_) {
    std::string ignored;
    RemoveFolderTree(staging_, ignored);
  }
}

bool BackupStaging::Begin(std::string& error) {
  // Recovery must come before the staging folder is cleared: when the final folder is missing, a
  // staging folder with a manifest may be the only whole backup.
  RecoverInterruptedSwap(final_);
  if (!RemoveFolderTree(staging_, error)) return false;
  std::error_code ec;
  // Creating the EFS subfolder also creates the staging folder above it.
  fs::create_directories(staging_ / kEfsFolderName, ec);
  if (ec) {
    error = "cannot create " + staging_.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool BackupStaging::WriteFile(const std::string& relative, std::span<const std::uint8_t> bytes,
                              std::string& error) {
  // The staging folder is itself the temporary name: Commit puts all of it on the disk at once
  // before the manifest marks it whole.
  return WriteWholeFile(Relative(staging_, relative), bytes, error);
}

bool HashBackupFiles(const fs::path& folder, std::map<std::string, FileHash>& files,
                     std::string& error) {
  files.clear();
  for (const auto& name : ListFiles(folder)) {
    // Only NV record files and the MAC file are hashed at the top level. The saved copy and its
    // ".new" sibling stay out of the manifest.
    if (name == kManifestName) continue;
    if (!IsNvFileName(name) && name != kMacFileName) continue;
    // files[name] creates the entry that HashFile fills in.
    if (!HashFile(folder / name, files[name], error)) return false;
  }
  for (const auto& name : ListFiles(folder / kEfsFolderName)) {
    // EFS files are keyed by "folder/name", the same relative form that CheckBackupFolder looks
    // up.
    if (!HashFile(folder / kEfsFolderName / name, files[std::string(kEfsFolderName) + "/" + name],
                  error)) {
      return false;
    }
  }
  return true;
}

bool BackupStaging::Commit(BackupManifest manifest, std::string& error) {
  // The caller's file list is replaced by the hashes of what the staging folder actually holds.
  if (!HashBackupFiles(staging_, manifest.files, error)) return false;
  // The data is synced before the manifest is written, so the manifest never marks files whole
  // that are not yet on the disk.
  platform::SyncFilesUnder(staging_);
  const auto text = AsBytes(ManifestToJson(manifest));
  if (!WriteDurably(staging_ / kManifestName, text, error)) return false;
  platform::SyncFolder(staging_ / kEfsFolderName);
  platform::SyncFolder(staging_);

  std::error_code ec;
  const fs::path retired = RetiredFolderFor(final_);
  // A retired folder left by an earlier run is cleared first so its name can be reused.
  RemoveRetired(retired, final_);
  // A retired folder that is still there holds a saved copy that could not be carried over;
  // stopping here keeps that copy from being lost.
  if (fs::exists(retired, ec)) {
    error = retired.string() +
            " still holds a saved calibration copy; the backup was not put in "
            "its place";
    return false;
  }
  const bool had_old = fs::exists(final_, ec);
  if (had_old) {
    std::string why;
    // Only a folder of backup entries is moved aside, so nothing else of the user's is retired and
    // then removed.
    if (!HoldsOnlyBackupFiles(final_, why)) {
      error = why + "; the backup was not put in its place";
      return false;
    }
    // Between this rename and the next, the final folder does not exist; RecoverInterruptedSwap
    // handles a stop at that point.
    fs::rename(final_, retired, ec);
    if (ec) {
      error = "cannot move the previous backup aside: " + ec.message();
      return false;
    }
  }
  fs::rename(staging_, final_, ec);
  if (ec) {
    error = "cannot put the new backup in place: " + ec.message();
    // The old backup is put back if the new one cannot take its place; the error from that rename
    // is not reported.
    if (had_old) fs::rename(retired, final_, ec);
    return false;
  }
  // Marked as committed so the destructor does not remove the staging path.
  committed_ = true;
  // The saved copy a failed update left goes on living in the new backup's folder.
  CarrySavedCopy(retired, final_);
  // The parent folder is synced so the renames last; a trailing slash means the parent is one
  // level further up.
  platform::SyncFolder(final_.has_filename() ? final_.parent_path()
                                             : final_.parent_path().parent_path());
  // The retired folder is removed only when its saved copy has left it.
  RemoveRetired(retired, final_);
  return true;
}

bool UpdateBackupFile(const fs::path& folder, const std::string& relative,
                      std::span<const std::uint8_t> bytes, std::string& error) {
  // The file is written before its hash. If the process stops between the two, CheckBackupFolder
  // reports a mismatch instead of trusting stale data.
  if (!WriteDurably(Relative(folder, relative), bytes, error)) return false;
  std::vector<std::uint8_t> text;
  // Any failure to read the manifest, not only its absence, returns success here, with the reason
  // left in `error`.
  if (!ReadFileBounded(folder / kManifestName, kMaxManifestBytes, text, error)) {
    return true;  // a folder without a manifest has no hash to bring up to date
  }
  auto manifest = ParseManifest(std::string(text.begin(), text.end()), error);
  if (!manifest) return false;
  // Only this file's entry changes; the other hashes stay as they were.
  manifest->files[relative] = FileHash{bytes.size(), Sha256Hex(bytes)};
  return WriteDurably(folder / kManifestName, AsBytes(ManifestToJson(*manifest)), error);
}

std::optional<BackupManifest> ReadFolderManifest(const fs::path& folder, std::string& error) {
  std::vector<std::uint8_t> text;
  if (!ReadFileBounded(folder / kManifestName, kMaxManifestBytes, text, error)) return std::nullopt;
  return ParseManifest(std::string(text.begin(), text.end()), error);
}

FolderCheck CheckBackupFolder(const fs::path& folder, const config::DownloadServiceConfig& config,
                              int channel, bool need_mac) {
  FolderCheck check;
  auto& problems = check.problems;
  std::error_code ec;
  // symlink_status means a link to a folder is refused rather than followed.
  const auto folder_status = fs::symlink_status(folder, ec);
  if (ec || !fs::is_directory(folder_status)) {
    problems.push_back(folder.string() + " is not a folder");
    return check;
  }

  std::map<std::string, FileHash> present;
  // Each file read successfully is hashed into `present`, which the manifest check below compares
  // against.
  auto read = [&](const fs::path& path, const std::string& relative,
                  std::vector<std::uint8_t>& bytes) {
    std::string error;
    if (!ReadFileBounded(path, kMaxBackupFileBytes, bytes, error)) {
      problems.push_back(error);
      return false;
    }
    present[relative] = FileHash{bytes.size(), Sha256Hex(bytes)};
    return true;
  };

  // Every entry must be a plain file or the EFS folder; a symlink could lead the restore to
  // write whatever it points at into the router.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_symlink(type_ec)) {
      problems.push_back(it->path().string() +
                         " is a symbolic link; a backup holds plain files only");
    }
  }

  // The NV records.
  const std::string nv_name = NvFileName(channel);
  std::vector<std::uint8_t> bytes;
  // A missing or unreadable record file for the channel is a problem, reported by `read`.
  if (read(folder / nv_name, nv_name, bytes)) {
    auto records = ParseNvRecords(bytes);
    if (!records) {
      problems.push_back(nv_name + " has " + std::to_string(bytes.size()) +
                         " bytes, which is not a whole number of 136-byte records");
    } else {
      // An item is allowed when any of the three calibration lists names it.
      std::set<std::int32_t> listed(config.rf_nv_items.begin(), config.rf_nv_items.end());
      listed.insert(config.common_nv_items.begin(), config.common_nv_items.end());
      listed.insert(config.lock_nv_items.begin(), config.lock_nv_items.end());
      for (const auto& r : *records) {
        if (!listed.count(r.item)) {
          problems.push_back(nv_name + " holds NV item " + std::to_string(r.item) +
                             ", which none of the package's calibration lists names");
        }
      }
      // The records are kept even when some items are refused; `ok` is still false in that case.
      check.records = std::move(*records);
    }
  }

  // The EFS item files.
  const fs::path efs = folder / kEfsFolderName;
  // A missing EFS folder is no problem; it only means there are no item files.
  const auto efs_status = fs::symlink_status(efs, ec);
  if (fs::is_symlink(efs_status)) {
    problems.push_back(efs.string() + " is a symbolic link; a backup holds plain files only");
  } else if (fs::is_directory(efs_status)) {
    for (fs::directory_iterator it(efs, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      std::error_code type_ec;
      if (it->is_symlink(type_ec)) {
        problems.push_back(it->path().string() +
                           " is a symbolic link; a backup holds plain files only");
        continue;
      }
      if (IsHidden(name) || it->is_directory(type_ec)) continue;
      // The MAC back file is neither read nor hashed, so a manifest entry for it would be reported
      // as missing.
      if (name == kMacBackFileName) continue;
      const auto item = ItemNumberFromName(name);
      if (!item) {
        // A name that is not digits is only skipped; it does not refuse the folder.
        check.skipped.push_back(std::string(kEfsFolderName) + "/" + name +
                                " is skipped: an item file is named by its number in digits");
        continue;
      }
      const auto path = RouterPathForItem(*item, config);
      if (!path) {
        problems.push_back(std::string(kEfsFolderName) + "/" + name + " names item " +
                           std::to_string(*item) +
                           ", which none of the package's calibration lists names");
        continue;
      }
      std::vector<std::uint8_t> item_bytes;
      if (read(it->path(), std::string(kEfsFolderName) + "/" + name, item_bytes)) {
        check.item_files.push_back({name, *item, *path});
      }
    }
    // Sorting by name gives the restore a fixed order, whatever order the folder listing returned.
    std::sort(check.item_files.begin(), check.item_files.end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
  }

  // The MAC address.
  const fs::path mac_path = folder / kMacFileName;
  if (fs::exists(fs::symlink_status(mac_path, ec))) {
    std::vector<std::uint8_t> mac;
    if (read(mac_path, kMacFileName, mac)) {
      // A MAC file that is not MAC text stays hashed in `present` but leaves `mac` empty; it is a
      // problem only when need_mac is set.
      if (IsMacFileText(mac)) {
        std::array<char, 13> text{};
        std::copy(mac.begin(), mac.end(), text.begin());
        check.mac = text;
      } else if (need_mac) {
        problems.push_back(std::string(kMacFileName) + " does not hold a MAC address (" +
                           std::to_string(mac.size()) + " bytes)");
      }
    }
  } else if (need_mac) {
    problems.push_back(std::string(kMacFileName) + " is missing");
  }

  // The manifest, when there is one, must describe exactly these files.
  const fs::path manifest_path = folder / kManifestName;
  // The manifest is checked in both directions: every file it lists must be present with the same
  // size and hash, and every file read must be listed.
  if (fs::exists(fs::symlink_status(manifest_path, ec))) {
    std::string error;
    if (auto manifest = ReadFolderManifest(folder, error)) {
      for (const auto& [name, hash] : manifest->files) {
        auto it = present.find(name);
        if (it == present.end()) {
          problems.push_back(name + " is missing although the manifest lists it");
        } else if (it->second.size != hash.size || it->second.sha256 != hash.sha256) {
          problems.push_back(name +
                             " does not match the manifest's SHA-256: it was changed or damaged");
        }
      }
      for (const auto& [name, hash] : present) {
        if (!manifest->files.count(name)) {
          problems.push_back(name + " is not in the manifest");
        }
      }
      check.manifest = std::move(*manifest);
    } else {
      problems.push_back(error);
    }
  }

  // Skipped files do not count; only problems refuse the folder.
  check.ok = problems.empty();
  return check;
}

bool CopyBackupFolder(const fs::path& from, const fs::path& to, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) {
    error = from.string() + " is not a folder";
    return false;
  }
  fs::create_directories(to / kEfsFolderName, ec);
  if (ec) {
    error = "cannot create " + to.string() + ": " + ec.message();
    return false;
  }
  auto copy = [&](const fs::path& source, const fs::path& target) {
    std::vector<std::uint8_t> bytes;
    return ReadFileBounded(source, kMaxBackupFileBytes, bytes, error) &&
           WriteWholeFile(target, bytes, error);
  };
  for (const auto& name : ListFiles(from)) {
    // Only backup entries are copied; anything else in the source folder is left behind.
    if (!IsBackupEntryName(name)) continue;
    if (!copy(from / name, to / name)) return false;
  }
  const fs::path efs = from / kEfsFolderName;
  if (fs::is_symlink(fs::symlink_status(efs, ec))) {
    error = efs.string() + " is a symbolic link; a backup holds plain files only";
    return false;
  }
  for (const auto& name : ListFiles(efs)) {
    if (!copy(efs / name, to / kEfsFolderName / name)) return false;
  }
  return true;
}

}  // namespace velto::calibration
