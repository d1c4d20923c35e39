// Whether the package fits the router: a search of its EFS image for the router's version key.
#include "update/version_fit.h"

#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

namespace velto::update {
namespace {

namespace fs = std::filesystem;

// Whether `window` holds `needle`, with the window's zero bytes read as spaces.
bool WindowHolds(std::vector<char>& window, std::size_t size, const std::string& needle) {
  for (std::size_t k = 0; k < size; ++k) {
    if (window[k] == '\0') window[k] = ' ';
  }
  return std::string_view(window.data(), size).find(needle) != std::string_view::npos;
}

bool SearchOnce(const fs::path& file, const std::string& needle) {
  constexpr std::size_t kWindow = 1024;
  std::error_code ec;
  // Only a plain file: opening a FIFO would wait for a writer that never comes.
  if (!fs::is_regular_file(file, ec)) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  const auto size = fs::file_size(file, ec);
  if (ec) return false;
  const std::size_t step = kWindow - (needle.size() + 18);
  std::vector<char> window(kWindow);
  std::uint64_t offset = 0;
  for (; offset + kWindow <= size; offset += step) {
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(window.data(), kWindow)) return false;
    if (WindowHolds(window, kWindow, needle)) return true;
  }
  // The file's last bytes that no whole window covered (all of a file shorter than a window)
  // are searched too: a key there is in the package all the same.
  if (offset < size) {
    const std::uint64_t start = size > kWindow ? size - kWindow : 0;
    const auto length = static_cast<std::size_t>(size - start);
    in.clear();
    in.seekg(static_cast<std::streamoff>(start));
    if (!in.read(window.data(), static_cast<std::streamsize>(length))) return false;
    if (WindowHolds(window, length, needle)) return true;
  }
  return false;
}

}  // namespace

std::string VersionSearchText(const std::string& key) {
  const auto v = key.rfind('V');
  return v == std::string::npos ? key : key.substr(0, v);
}

bool EfsVersionMatch(const fs::path& file, const std::string& key, const platform::Clock& clock,
                     std::uint32_t retry_ms) {
  const std::string needle = VersionSearchText(key);
  // A text this long cannot be found by overlapping windows of 1,024 bytes.
  if (needle.empty() || needle.size() >= 1006) return false;
  if (SearchOnce(file, needle)) return true;
  clock.Pause(retry_ms);
  return SearchOnce(file, needle);
}

}  // namespace velto::update
