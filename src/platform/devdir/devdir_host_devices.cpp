#include "platform/devdir/devdir_host_devices.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/bounded_file.h"
#include "platform/port_name.h"

#ifndef _WIN32
#include "platform/posix/port_holders.h"
#endif

namespace velto::platform::devdir {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kChangePollMs = 50;

bool Hidden(const std::string& name) {
  return name.empty() || name.front() == '.';
}

// A single path component, so a name read from one entry cannot reach outside its folder.
bool PlainComponent(const std::string& name) {
  return !Hidden(name) && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos;
}

// The location an emulator recorded for a port: one short printable line, else none.
std::string PortLocation(const fs::path& file) {
  constexpr std::uint64_t kMaxLocationBytes = 64;
  std::vector<std::uint8_t> bytes;
  std::string error;
  if (!ReadBoundedFile(file, kMaxLocationBytes, FinalLink::kRefuse, bytes, error)) return {};
  std::string line(bytes.begin(), bytes.end());
  line = line.substr(0, line.find('\n'));
  const bool printable = std::all_of(line.begin(), line.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F;
  });
  return printable ? line : std::string();
}

bool DecimalIndex(const std::string& text) {
  return !text.empty() && text.size() <= 10 &&
         text.find_first_not_of("0123456789") == std::string::npos &&
         (text.size() == 1 || text.front() != '0');
}

class DeviceDirHostDevices final : public HostDevices {
 public:
  explicit DeviceDirHostDevices(std::string dir) : dir_(std::move(dir)) {}

  std::optional<std::vector<HostPort>> ListPorts() override {
    std::error_code ec;
    fs::directory_iterator it(fs::path(dir_) / "ports", ec);
    if (ec) return std::nullopt;
    std::vector<HostPort> ports;
    for (const auto& e : it) {
      const std::string name = e.path().filename().string();
      if (Hidden(name)) continue;
      std::error_code lec;
      const auto target = fs::read_symlink(e.path(), lec);
      // An entry pointing nowhere is a device that is already gone.
      if (lec || !fs::exists(e.path(), lec)) continue;
      HostPort p;
      p.name = name;
      p.path = target.string();
      p.location = PortLocation(fs::path(dir_) / "locations" / name);
      ports.push_back(std::move(p));
    }
    std::stable_sort(ports.begin(), ports.end(), [](const HostPort& a, const HostPort& b) {
      return PortNumberFromName(a.name) < PortNumberFromName(b.name);
    });
    AddServices(ports);
    return ports;
  }

  std::optional<std::vector<HostDisk>> ListDisks() override {
    std::error_code ec;
    fs::directory_iterator it(fs::path(dir_) / "disks", ec);
    if (ec) return std::nullopt;
    std::vector<HostDisk> disks;
    for (const auto& e : it) {
      const std::string name = e.path().filename().string();
      if (!Hidden(name)) disks.push_back({name, {}});
    }
    std::sort(disks.begin(), disks.end(),
              [](const HostDisk& a, const HostDisk& b) { return a.name < b.name; });
    return disks;
  }

  bool HasServiceRegistry() const override { return true; }

  std::optional<std::uint32_t> ServiceCount(const std::string& service) override {
    if (!PlainComponent(service)) return std::nullopt;
    std::error_code ec;
    const fs::path folder = fs::path(dir_) / "services" / service;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    std::uint32_t count = 0;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
      if (DecimalIndex(e.path().filename().string())) ++count;
    }
    return count;
  }

  std::optional<std::string> ServiceInstance(const std::string& service,
                                             const std::string& value_name) override {
    if (!PlainComponent(service) || !DecimalIndex(value_name)) return std::nullopt;
    std::error_code ec;
    const auto target = fs::read_symlink(fs::path(dir_) / "services" / service / value_name, ec);
    if (ec) return std::nullopt;
    return target.filename().string();
  }

  std::optional<std::string> InstancePortName(const std::string& instance) override {
    if (!PlainComponent(instance)) return std::nullopt;
    std::error_code ec;
    const fs::path entry = fs::path(dir_) / "ports" / instance;
    if (!fs::is_symlink(fs::symlink_status(entry, ec)) || !fs::exists(entry, ec)) {
      return std::nullopt;
    }
    const int n = PortNumberFromName(instance);
    return n > 0 ? "COM" + std::to_string(n) : std::string("COM");
  }

  void Rescan() override {}

  std::vector<PortHolder> Holders(const HostPort& port) override {
#ifndef _WIN32
    return posix::FindPortHolders(port.path);
#else
    (void)port;
    return {};
#endif
  }

  bool WaitForChange(std::uint32_t max_ms) override {
    const auto before = Signature();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kChangePollMs));
      if (Signature() != before) return true;
    }
    return false;
  }

 private:
  // The service each port is listed under, for the user's eyes.
  void AddServices(std::vector<HostPort>& ports) {
    std::error_code ec;
    for (const auto& s : fs::directory_iterator(fs::path(dir_) / "services", ec)) {
      const std::string service = s.path().filename().string();
      if (!PlainComponent(service)) continue;
      std::error_code iec;
      for (const auto& i : fs::directory_iterator(s.path(), iec)) {
        std::error_code lec;
        const std::string port = fs::read_symlink(i.path(), lec).filename().string();
        for (auto& p : ports) {
          if (!lec && p.name == port && p.service.empty()) p.service = service;
        }
      }
    }
  }

  std::vector<std::string> Signature() const {
    std::vector<std::string> names;
    for (const char* sub : {"ports", "disks"}) {
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(fs::path(dir_) / sub, ec)) {
        names.push_back(std::string(sub) + '/' + e.path().filename().string());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string dir_;
};

}  // namespace

std::unique_ptr<HostDevices> MakeDeviceDirHostDevices(std::string dir) {
  return std::make_unique<DeviceDirHostDevices>(std::move(dir));
}

}  // namespace velto::platform::devdir
