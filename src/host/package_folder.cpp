#include "host/package_folder.h"

#include <algorithm>
#include <fstream>

#include "host/package_table.h"

namespace velto::host {
namespace fs = std::filesystem;

namespace {

fs::path Child(const fs::path& folder, std::string_view name) {
  return folder / fs::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

bool PackageFolder::Check(std::string& problem, std::vector<std::string>& extra) const {
  std::error_code ec;
  if (!fs::is_directory(folder_, ec)) {
    problem = "the package folder " + folder_.string() + " does not exist or is not a folder";
    return false;
  }
  std::vector<std::string> missing;
  for (const auto& file : kPackageFiles) {
    if (!fs::is_regular_file(Child(folder_, file.name), ec)) missing.emplace_back(file.name);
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
  if (missing.empty()) return true;
  problem = "the package folder " + folder_.string() + " lacks " + std::to_string(missing.size()) +
            " of the twenty package files:";
  for (const auto& m : missing) problem += " " + m;
  return false;
}

std::optional<std::span<const std::uint8_t>> PackageFolder::Find(int id) {
  const auto file = std::find_if(kPackageFiles.begin(), kPackageFiles.end(),
                                 [id](const PackageFile& f) { return f.id == id; });
  if (file == kPackageFiles.end()) return std::nullopt;
  const fs::path path = Child(folder_, file->name);
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const auto size = fs::file_size(path, ec);
  // No image of the router comes near this; a bigger file is not a package file.
  constexpr std::uintmax_t kMaxFileBytes = 1ull << 31;
  if (ec || size > kMaxFileBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  bytes_.assign(static_cast<std::size_t>(size), 0);
  if (!in.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(size)) ||
      in.peek() != std::ifstream::traits_type::eof()) {
    // Cut short or grown while read: not the file that was checked.
    return std::nullopt;
  }
  return std::span<const std::uint8_t>(bytes_);
}

}  // namespace velto::host
