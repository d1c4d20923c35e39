#include "platform/posix/port_holders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace velto::platform::posix {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNameBytes = 64;

bool AllDigits(const std::string& s) {
  return !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string CleanProcessName(const std::string& comm) {
  std::string out;
  for (char c : comm) {
    if (c == '\n' || out.size() >= kMaxNameBytes) break;
    const auto u = static_cast<unsigned char>(c);
    out.push_back(u >= 0x20 && u < 0x7F ? c : '?');
  }
  return out;
}

std::vector<PortHolder> FindPortHolders(const std::string& device_path,
                                        const std::string& proc_root) {
  std::vector<PortHolder> holders;
  struct stat device {};
  if (device_path.empty() || ::stat(device_path.c_str(), &device) != 0 ||
      !S_ISCHR(device.st_mode)) {
    return holders;
  }
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator(proc_root, ec)) {
    const std::string pid = proc.path().filename().string();
    if (!AllDigits(pid) || pid == self) continue;
    std::error_code fec;
    bool holds = false;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fec)) {
      struct stat st {};
      if (::stat(fd.path().c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
          st.st_rdev == device.st_rdev) {
        holds = true;
        break;
      }
    }
    if (!holds) continue;
    std::ifstream comm(proc.path() / "comm");
    std::string name;
    std::getline(comm, name);
    holders.push_back({std::stoi(pid), CleanProcessName(name)});
  }
  return holders;
}

}  // namespace velto::platform::posix
