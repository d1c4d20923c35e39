#include "host/package_folder.h"

#include <algorithm>

#include "host/package_table.h"
#include "platform/bounded_file.h"

namespace velto::host {
namespace fs = std::filesystem;

namespace {

fs::path Child(const fs::path& folder, std::string_view name) {
  return folder / fs::path(std::u8string(name.begin(), name.end()));
}

// What a name that is there but no regular file stands for, for messages.
const char* KindOf(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory:
      return "a folder";
    case fs::file_type::fifo:
      return "a FIFO";
    case fs::file_type::character:
    case fs::file_type::block:
      return "a device";
    case fs::file_type::socket:
      return "a socket";
    default:
      return "not a regular file";
  }
}

}  // namespace

bool PackageFolder::Check(std::string& problem, std::vector<std::string>& extra) const {
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) {
    problem = "the package folder " + folder_.string() + " does not exist or is not a folder";
    return false;
  }
  std::vector<std::string> missing;
  std::vector<std::string> special;
  for (const auto& file : kPackageFiles) {
    // A link to a file is a file; what it ends at decides.
    const fs::file_status status = fs::status(Child(folder_, file.name), ec);
    if (fs::is_regular_file(status)) continue;
    if (!fs::exists(status)) {
      missing.emplace_back(file.name);
    } else {
      special.push_back(std::string(file.name) + " (" + KindOf(status.type()) + ")");
    }
  }
  extra.clear();
  for (const auto& e : fs::directory_iterator(folder_, ec)) {
    const std::u8string name8 = e.path().filename().u8string();
    const std::string name(name8.begin(), name8.end());
    const bool known = std::any_of(kPackageFiles.begin(), kPackageFiles.end(),
                                   [&](const PackageFile& f) { return f.name == name; });
    if (!known) extra.push_back(name);
  }
  std::sort(extra.begin(), extra.end());
  if (missing.empty() && special.empty()) return true;
  problem = "the package folder " + folder_.string();
  if (!missing.empty()) {
    problem += " lacks " + std::to_string(missing.size()) + " of the twenty package files:";
    for (const auto& m : missing) problem += " " + m;
  }
  if (!special.empty()) {
    problem += std::string(missing.empty() ? "" : ";") + " holds package files that are not " +
               "regular files:";
    for (const auto& s : special) problem += " " + s;
  }
  return false;
}

std::optional<std::span<const std::uint8_t>> PackageFolder::Find(int id) {
  find_problem_.clear();
  const auto file = std::find_if(kPackageFiles.begin(), kPackageFiles.end(),
                                 [id](const PackageFile& f) { return f.id == id; });
  if (file == kPackageFiles.end()) return std::nullopt;
  // Checked when the folder was chosen, but it may have changed since: a FIFO put in a file's
  // place must not hold the reader, nor a file grown huge fill the memory.
  if (!platform::ReadBoundedFile(Child(folder_, file->name), kMaxFileBytes,
                                 platform::FinalLink::kFollow, bytes_, find_problem_)) {
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(bytes_);
}

}  // namespace velto::host
