/*
 * Reads a device directory's ports/, disks/ and gateway entries and turns them into port listings,
 * disk names, a gateway address and a SerialPorts that opens a numbered port through its entry's
 * link. The listing functions report folder errors as empty results. FindDiagOrDownloadPort and
 * the serial opener both call ListPorts again on each call, so they see the folder as it is at
 * that moment.
 */
#include "platform/devdir/device_dir.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "platform/bounded_file.h"
#include "platform/port_name.h"

#ifndef _WIN32
#include "platform/posix/posix_serial.h"
#endif

namespace velto::platform::devdir {
namespace fs = std::filesystem;

namespace {

// Empty names and dot-names are left out of both listings.
bool Hidden(const std::string& name) {
  return name.empty() || name.front() == '.';
}

}  // namespace

int PortNumberFromName(const std::string& name) {
  return platform::PortNumberFromName(name);
}

std::vector<PresentPort> ListPorts(const std::string& dir) {
  std::vector<PresentPort> ports;
  std::error_code ec;
  // When ports/ cannot be opened, ec is set and the loop runs zero times, so the result is an
  // empty list rather than an exception.
  for (const auto& e : fs::directory_iterator(fs::path(dir) / "ports", ec)) {
    const std::string name = e.path().filename().string();
    if (Hidden(name)) continue;
    std::error_code lec;
    // Only symbolic links count as ports: any other entry makes read_symlink fail and is skipped.
    // The target is kept as the link holds it.
    const auto target = fs::read_symlink(e.path(), lec);
    if (lec) continue;
    ports.push_back({name, PortNumberFromName(name), target.string()});
  }
  // A stable sort keeps equal numbers in directory order, so several unnumbered (0) ports come
  // first in the order they were read.
  std::stable_sort(ports.begin(), ports.end(),
                   [](const PresentPort& a, const PresentPort& b) { return a.number < b.number; });
  return ports;
}

std::vector<std::string> ListDisks(const std::string& dir) {
  std::vector<std::string> disks;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fs::path(dir) / "disks", ec)) {
    const std::string name = e.path().filename().string();
    if (!Hidden(name)) disks.push_back(name);
  }
  // Directory order is unspecified, so disks are sorted by name.
  std::sort(disks.begin(), disks.end());
  return disks;
}

std::optional<std::string> Gateway(const std::string& dir) {
  // One short line; a FIFO or a device in its place is not waited on.
  constexpr std::uint64_t kMaxGatewayBytes = 4096;
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!ReadBoundedFile(fs::path(dir) / "gateway", kMaxGatewayBytes, FinalLink::kFollow, bytes,
                       error)) {
    return std::nullopt;
  }
  std::string line(bytes.begin(), bytes.end());
  line = line.substr(0, line.find('\n'));
  if (line.empty()) return std::nullopt;
  return line;
}

int FindDiagOrDownloadPort(const std::string& dir) {
  for (const auto& p : ListPorts(dir)) {
    std::string upper = p.name;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "Diag" must match in its exact case, while "QDLOADER" matches in any case through the
    // uppercased copy. Ports come in ascending number, so the lowest qualifying numbered port
    // wins.
    if ((p.name.find("Diag") != std::string::npos || upper.find("QDLOADER") != std::string::npos) &&
        p.number > 0) {
      return p.number;
    }
  }
  return 0;
}

namespace {

class DeviceDirSerialPorts final : public SerialPorts {
 public:
  explicit DeviceDirSerialPorts(std::string dir) : dir_(std::move(dir)) {}
  std::unique_ptr<SerialDevice> Open(int port, OpenMode mode) override {
    for (const auto& p : ListPorts(dir_)) {
      // A port of 0 or below never matches, so entries whose names carry no number cannot be
      // opened.
      if (p.number != port || port <= 0) continue;
#ifndef _WIN32
      return posix::OpenSerialPath(p.target, mode);
#else
      (void)mode;
      return nullptr;
#endif
    }
    return nullptr;
  }

 private:
  std::string dir_;
};

}  // namespace

std::unique_ptr<SerialPorts> MakeDeviceDirSerialPorts(std::string dir) {
  return std::make_unique<DeviceDirSerialPorts>(std::move(dir));
}

}  // namespace velto::platform::devdir
