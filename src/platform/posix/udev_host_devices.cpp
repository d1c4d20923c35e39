// The host's devices on Linux through libudev: USB serial ports with their IDs, interfaces and
// drivers; USB disks; the hotplug monitor for watching.
#include <libudev.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string_view>
#include <thread>

#include "platform/discovered_ports.h"
#include "platform/host_devices.h"
#include "platform/posix/port_holders.h"
#include "platform/posix/posix_serial.h"
#include "platform/posix/udev_records.h"

namespace velto::platform {
namespace posix {
namespace {

// A single deleter serves every libudev handle type through overloads, so each UdevPtr<T> releases
// its handle with the matching unref.
struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// libudev returns null for absent names and values; those become empty strings.
std::string Text(const char* s) {
  return s ? std::string(s) : std::string();
}

// Copies the device's whole udev property list into a map; if a name appears twice, the last value
// wins.
Properties AllProperties(udev_device* d) {
  Properties out;
  for (auto* e = udev_device_get_properties_list_entry(d); e; e = udev_list_entry_get_next(e)) {
    out[Text(udev_list_entry_get_name(e))] = Text(udev_list_entry_get_value(e));
  }
  return out;
}

// Only attributes that exist are added, so a missing attribute stays absent rather than empty.
void AddAttrs(udev_device* d, Properties& out, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (const char* v = udev_device_get_sysattr_value(d, n)) out[n] = v;
  }
}

class UdevHostDevices final : public HostDevices {
 public:
  // If udev_new fails, udev_ stays null; Enumerate and WaitForChange check for that.
  UdevHostDevices() : udev_(udev_new()) {}

  // Only tty devices whose sysname TtyPortNumber maps to a non-zero number are reported. nullopt
  // means enumeration itself failed, not that no port exists.
  std::optional<std::vector<HostPort>> ListPorts() override {
    std::vector<HostPort> ports;
    if (!Enumerate("tty", [&](udev_device* d) {
          TtyRecord r;
          r.sysname = Text(udev_device_get_sysname(d));
          if (TtyPortNumber(r.sysname) == 0) return;
          r.devnode = Text(udev_device_get_devnode(d));
          r.properties = AllProperties(d);
          // The parents belong to the child: they are not unreferenced separately.
          if (auto* intf =
                  udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_interface")) {
            AddAttrs(intf, r.interface_attrs, {"bInterfaceNumber", "bInterfaceClass"});
            if (const char* drv = udev_device_get_driver(intf)) r.interface_attrs["DRIVER"] = drv;
          }
          if (auto* dev = udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device")) {
            AddAttrs(dev, r.device_attrs, {"idVendor", "idProduct", "manufacturer", "product"});
            r.usb_path = Text(udev_device_get_sysname(dev));
            r.usb_parent = true;
          }
          // ParseTtyRecord decides from the gathered record whether this device becomes a reported
          // port.
          if (auto port = ParseTtyRecord(r)) ports.push_back(std::move(*port));
        })) {
      return std::nullopt;
    }
    // stable_sort keeps ports with equal numbers in their enumeration order.
    std::stable_sort(ports.begin(), ports.end(),
                     [](const HostPort& a, const HostPort& b) { return a.number < b.number; });
    return ports;
  }

  std::optional<std::vector<HostDisk>> ListDisks() override {
    std::vector<HostDisk> disks;
    if (!Enumerate("block", [&](udev_device* d) {
          // Only whole disks are listed: partitions share the block subsystem but carry the
          // devtype partition.
          if (Text(udev_device_get_devtype(d)) != "disk") return;
          DiskRecord r;
          r.sysname = Text(udev_device_get_sysname(d));
          r.devnode = Text(udev_device_get_devnode(d));
          r.properties = AllProperties(d);
          // For disks, only whether a USB ancestor exists is kept, not its attributes.
          r.usb_parent =
              udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device") != nullptr;
          if (auto disk = ParseDiskRecord(r)) disks.push_back(std::move(*disk));
        })) {
      return std::nullopt;
    }
    return disks;
  }

  // This platform has no service registry, so all of the registry queries answer nullopt.
  bool HasServiceRegistry() const override { return false; }
  std::optional<std::uint32_t> ServiceCount(const std::string&) override { return std::nullopt; }
  std::optional<std::string> ServiceInstance(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> InstancePortName(const std::string&) override { return std::nullopt; }

  // The kernel announces USB devices by itself; there is nothing to ask for.
  void Rescan() override {}

  // Searches /proc for the port's device path, using FindPortHolders' default root.
  std::vector<PortHolder> Holders(const HostPort& port) override {
    return FindPortHolders(port.path);
  }

  bool WaitForChange(std::uint32_t max_ms) override {
    // The monitor is built on first use. If building it fails, the failure is remembered, so later
    // calls go straight to sleeping instead of retrying.
    if (!monitor_ && udev_ && !monitor_failed_) {
      // Listens to udev's processed events rather than raw kernel ones, so device nodes and
      // properties are already in place when a change is reported.
      monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
      // Events are filtered to tty devices and whole block disks, the same two kinds that
      // ListPorts and ListDisks report.
      if (monitor_ &&
          (udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "tty", nullptr) < 0 ||
           udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "block", "disk") < 0 ||
           udev_monitor_enable_receiving(monitor_.get()) < 0)) {
        monitor_.reset();
      }
      monitor_failed_ = !monitor_;
    }
    if (!monitor_) {
      // No hotplug events here (a container without udev): the caller polls.
      std::this_thread::sleep_for(std::chrono::milliseconds(max_ms));
      return false;
    }
    pollfd p{udev_monitor_get_fd(monitor_.get()), POLLIN, 0};
    // A time-out and a poll error both count as no change.
    if (::poll(&p, 1, static_cast<int>(max_ms)) <= 0) return false;
    bool changed = false;
    // Every queued event is drained and dropped, so a burst of hotplug messages gives a single
    // true; the caller lists the devices again to see what changed.
    while (UdevPtr<udev_device> event{udev_monitor_receive_device(monitor_.get())}) {
      changed = true;
    }
    return changed;
  }

 private:
  // Calls each for every device in the subsystem. Each device handle lives only for that one call,
  // so each must copy whatever it keeps. The result is false only when udev is missing or the scan
  // cannot be set up.
  template <typename F>
  bool Enumerate(const char* subsystem, F&& each) {
    if (!udev_) return false;
    UdevPtr<udev_enumerate> e(udev_enumerate_new(udev_.get()));
    if (!e || udev_enumerate_add_match_subsystem(e.get(), subsystem) < 0 ||
        udev_enumerate_scan_devices(e.get()) < 0) {
      return false;
    }
    for (auto* entry = udev_enumerate_get_list_entry(e.get()); entry;
         entry = udev_list_entry_get_next(entry)) {
      UdevPtr<udev_device> d(
          udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(entry)));
      // Devices that vanished between the scan and this lookup are skipped.
      if (d) each(d.get());
    }
    return true;
  }

  UdevPtr<udev> udev_;
  UdevPtr<udev_monitor> monitor_;
  bool monitor_failed_ = false;
};

class NumberedTtyPorts final : public SerialPorts {
 public:
  // Ports are opened by their discovered number, not by a ttyUSB index; an unknown number gives an
  // empty path and so nullptr.
  std::unique_ptr<SerialDevice> Open(int port, OpenMode mode) override {
    const std::string path = TtyPathForNumber(port);
    return path.empty() ? nullptr : OpenSerialPath(path, mode);
  }
};

}  // namespace
}  // namespace posix

std::unique_ptr<HostDevices> MakeSystemHostDevices() {
  return std::make_unique<posix::UdevHostDevices>();
}

std::unique_ptr<SerialPorts> MakeDiscoveredSerialPorts() {
  return std::make_unique<posix::NumberedTtyPorts>();
}

// Maps the user's port option n to a discovered number through the name ttyUSBn.
int DiscoveredNumberOfPortOption(int n) {
  return posix::TtyPortNumber("ttyUSB" + std::to_string(n));
}

std::string DiscoveredPortLabel(int number) {
  const std::string path = posix::TtyPathForNumber(number);
  return path.empty() ? "port " + std::to_string(number) : path;
}

// The reverse mapping: only a port whose path is /dev/ttyUSB followed by k has an option, and that
// option is k. Any other path, or no path at all, gives -1.
int PortOptionOfDiscoveredNumber(int number) {
  const std::string path = posix::TtyPathForNumber(number);
  constexpr std::string_view kUsb = "/dev/ttyUSB";
  if (path.rfind(kUsb, 0) != 0) return -1;
  return std::stoi(path.substr(kUsb.size()));
}

std::string SerialPathProblem(const std::string& path) {
  // Returns empty when the current user may read and write the path; otherwise it returns the
  // system's text for why not, such as a permission error.
  if (::access(path.c_str(), R_OK | W_OK) == 0) return {};
  return std::strerror(errno);
}

}  // namespace velto::platform
