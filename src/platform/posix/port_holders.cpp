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

// Where a device node that is a symbolic link leads (udev's /dev/serial/by-id names, a node an
// emulator backs with a pseudo-terminal): the path a holder's descriptor then shows.
std::string LinkTarget(const std::string& path) {
  // readlink() itself says whether a path is a link (std::filesystem asks lstat() first): a node
  // that an emulator backs may show itself to lstat() as the character device it stands for.
  fs::path p(path);
  for (int hops = 0; hops < 8; ++hops) {
    char buf[4096];
    const ssize_t n = ::readlink(p.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) break;
    const fs::path next(std::string(buf, static_cast<std::size_t>(n)));
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p == fs::path(path) ? std::string() : p.lexically_normal().string();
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
  const std::string target = LinkTarget(device_path);
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& proc : fs::directory_iterator(proc_root, ec)) {
    const std::string pid = proc.path().filename().string();
    if (!AllDigits(pid) || pid == self) continue;
    std::error_code fec;
    bool holds = false;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", fec)) {
      struct stat st {};
      if (::stat(fd.path().c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
      std::error_code lec;
      if (st.st_rdev == device.st_rdev ||
          (!target.empty() && fs::read_symlink(fd.path(), lec).string() == target)) {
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
