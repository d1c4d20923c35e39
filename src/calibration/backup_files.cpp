/*
 * Handles the files of a calibration backup folder on disk: which names belong in one, and bounded
 * reads, whole writes, hashing, listing, copying and removal. Every read goes through
 * ReadFileBounded, which checks the path with symlink_status and then lets the platform reader
 * refuse anything that is not a plain file within the bound. CopyBackupFolder builds on ListFiles,
 * IsBackupEntryName, ReadFileBounded and WriteWholeFile. It copies the top-level backup entries
 * and then the EFS folder's files.
 */
#include "calibration/backup_files.h"

#include <algorithm>
#include <fstream>

#include "calibration/sha256.h"
#include "platform/bounded_file.h"
#include "platform/durable_file.h"

namespace velto::calibration {
namespace {

constexpr const char* kTempSuffix = ".velto-part";

}  // namespace

bool IsHidden(const std::string& name) {
  return !name.empty() && name.front() == '.';
}

bool IsNvFileName(const std::string& name) {
  // "Channel" is 7 chars and ".nv" is 3, so anything shorter than 10 is refused. Example:
  // "Channel12.nv" gives substr(7, 2) = "12", while "Channel.nv" gives no digits and is refused.
  if (name.size() < 10 || name.rfind("Channel", 0) != 0) return false;
  if (name.compare(name.size() - 3, 3, ".nv") != 0) return false;
  const std::string digits = name.substr(7, name.size() - 10);
  return !digits.empty() &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsBackupEntryName(const std::string& name) {
  // The ".new" sibling of the saved copy counts as a backup entry too, so folders holding one
  // still pass HoldsOnlyBackupFiles.
  return IsNvFileName(name) || name == kEfsFolderName || name == kMacFileName ||
         name == kManifestName || name == kSavedCopyName ||
         name == std::string(kSavedCopyName) + ".new";
}

fs::path Relative(const fs::path& folder, const std::string& relative) {
  fs::path out = folder;
  std::size_t start = 0;
  while (start <= relative.size()) {
    const std::size_t slash = relative.find('/', start);
    // Example: "ITEM_EFS_RFNV/00020207" becomes folder/ITEM_EFS_RFNV/00020207, built with the
    // platform's own separator.
    out /= relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

bool ReadFileBounded(const fs::path& path, std::uint64_t max_bytes, std::vector<std::uint8_t>& out,
                     std::string& error) {
  out.clear();
  std::error_code ec;
  // symlink_status looks at a link itself, not its target; a status error is reported the same way
  // as absence.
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

// Writes a whole file; a short write (a full disk) is an error naming the file.
bool WriteWholeFile(const fs::path& target, std::span<const std::uint8_t> bytes,
                    std::string& error) {
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  // The stream is closed before it is checked, so a failed flush at close also counts as a failed
  // write.
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    error = "cannot write " + target.string();
    return false;
  }
  return true;
}

bool WriteDurably(const fs::path& target, std::span<const std::uint8_t> bytes, std::string& error) {
  fs::path temp = target;
  // The temporary file sits next to the target, so the final rename stays within one folder.
  temp += kTempSuffix;
  return platform::WriteFileDurably(target, temp, bytes, error);
}

bool HashFile(const fs::path& path, FileHash& hash, std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadFileBounded(path, kMaxBackupFileBytes, bytes, error)) return false;
  hash.size = bytes.size();
  hash.sha256 = Sha256Hex(bytes);
  return true;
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
    // A listing error ends the loop without a report; a missing folder gives an empty list.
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
    // Hidden names and unexpected subfolders are refused too, because any name that is not a
    // backup entry fails.
    if (!IsBackupEntryName(name)) {
      why = folder.string() + " holds " + name + ", which is not part of a calibration backup";
      return false;
    }
  }
  // Unlike ListFiles, an error while listing refuses the folder, so a partial listing never counts
  // as clean.
  if (ec) {
    why = "cannot list " + folder.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool CopyBackupFolder(const fs::path& from, const fs::path& to, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) {
    error = from.string() + " is not a folder";
    return false;
  }
  // The destination and its EFS subfolder are created first, so the copy has an EFS folder even
  // when the source has none.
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
    // ListFiles skips subfolders, so the EFS folder is handled separately below; this copies only
    // the NV files, MAC, manifest and saved-copy entries.
    if (!IsBackupEntryName(name)) continue;
    if (!copy(from / name, to / name)) return false;
  }
  const fs::path efs = from / kEfsFolderName;
  // The check comes before listing so a linked EFS folder is never followed. A missing EFS folder
  // lists as empty and copies nothing.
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
