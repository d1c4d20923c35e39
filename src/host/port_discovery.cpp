/*
 * Turns the host backend's port list into named, numbered ports with roles, and runs the searches
 * for the router's diagnostic or download port. Ports() names each listed port: a nameless one
 * through the USB table, a named one through the name rules. RouterPorts() and SearchPorts()
 * narrow that list by location. A location set with SetRouterLocation always wins over one
 * remembered by Follow. Each successful finder calls Follow, so later searches keep to the place
 * where the router was last seen, which lets a port that re-enumerates under a new number still be
 * matched.
 */
#include "host/port_discovery.h"

#include <algorithm>

#include "platform/port_name.h"

namespace velto::host {
namespace {

// At most this many diagnostic port numbers are collected when checking that one has gone.
constexpr std::size_t kMaxDiagNumbers = 32;

// Only the ASCII letters a to z change; every other byte passes through, so the result does not
// depend on the locale.
std::string Upper(std::string s) {
  for (auto& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The device's part of a port's name, without the port it is on ("... (COM5)").
std::string DeviceName(const std::string& name) {
  // rfind cuts at the last " (COM", so a device name that itself contains that text keeps it; a
  // name without any port part is returned whole.
  const auto at = name.rfind(" (COM");
  return at == std::string::npos ? name : name.substr(0, at);
}

}  // namespace

// Example: a service that is not first_instance with Count 3 reads the value "2"; qcusbser with
// Count 3 reads "0", and with Count 0 it is skipped.
std::optional<std::string> InstanceValueName(const DiagService& service, std::uint32_t count) {
  if (service.first_instance) {
    if (count == 0) return std::nullopt;
    return std::string("0");
  }
  // Count 0 looks for the value "-1", which no service has.
  return std::to_string(static_cast<std::int64_t>(count) - 1);
}

bool IsDownloadName(const std::string& name) {
  // Cutting the port part first keeps a port number from counting: "USB Serial Port (COM9008)" is
  // no download port, while "HS-USB QDLoader 9008 (COM5)" is.
  const std::string device = Upper(DeviceName(name));
  // 9008 is the product id of the download mode: the boot loader's port and the flash
  // programmer's, whatever word the driver puts before it ("Diagnostics 9008" included).
  return device.find("QDLOADER") != std::string::npos || device.find("9008") != std::string::npos;
}

bool IsDiagName(const std::string& name) {
  // "Diagnostics 9008" contains "Diag" but is a download name, so it is excluded here and reaches
  // the download role only through IsDiagOrDownloadName.
  return name.find("Diag") != std::string::npos && !IsDownloadName(name);
}

bool IsDiagOrDownloadName(const std::string& name) {
  return name.find("Diag") != std::string::npos || IsDownloadName(name);
}

bool IsUsbDiskName(const std::string& name) {
  return name.find("USB") != std::string::npos;
}

int PortNumberFromPortName(const std::string& port_name) {
  // The first three characters are skipped without being checked, and digits are read up to the
  // first non-digit: "COM12x" gives 12, while "COM" and "COMx" give 0.
  if (port_name.size() <= 3) return 0;
  int n = 0;
  for (std::size_t i = 3; i < port_name.size() && port_name[i] >= '0' && port_name[i] <= '9'; ++i) {
    n = n * 10 + (port_name[i] - '0');
    // Checked after every digit, so a long run of digits gives 0 as soon as the value passes the
    // backend's limit.
    if (n > platform::kMaxPortNumber) return 0;
  }
  return n;
}

bool IsUsbDiskPresent(const std::vector<platform::HostDisk>& disks) {
  return std::any_of(disks.begin(), disks.end(),
                     [](const platform::HostDisk& d) { return IsUsbDiskName(d.name); });
}

// The label stays "USB Serial Port" unless a table rule gives the interface the diagnostic or
// download role. The detail gathers the path, the USB id, the interface, the product name and any
// mismatch of drivers.
DiscoveredPort NameUsbPort(const platform::HostPort& port, const UsbDeviceTable& table) {
  DiscoveredPort out;
  out.host = port;
  out.path = port.path;
  out.number = port.number;
  out.usb = port.usb;
  out.service = port.service;
  std::string label = "USB Serial Port";
  std::string detail = port.path;
  if (port.usb) {
    const UsbId id{port.usb->vendor, port.usb->product};
    detail += ", USB " + UsbIdText(id);
    if (port.usb->interface_number >= 0) {
      detail += " interface " + std::to_string(port.usb->interface_number);
    }
    if (!port.usb->product_name.empty()) detail += ", " + port.usb->product_name;
    if (const UsbPortRule* rule = table.RuleOf(id, port.usb->interface_number)) {
      out.role = rule->role;
      const UsbDevice* device = table.FindDevice(id);
      // The product's own text may contain anything; the rules only ever read our words.
      if (rule->role == PortRole::kDiagnostic) label = "Mobile WiFi Diagnostics Interface";
      if (rule->role == PortRole::kDownload) label = "HS-USB QDLoader 9008";
      if (!device->driver.empty() && !port.usb->driver.empty() &&
          device->driver != port.usb->driver) {
        detail += ", served by " + port.usb->driver + " (the table expects " + device->driver + ")";
      }
    }
  }
  // Example: number 5 with the diagnostic rule gives "Mobile WiFi Diagnostics Interface (COM5)",
  // which IsDiagName accepts. Number 0 leaves off the " (COMn)" part.
  out.name = port.number > 0 ? label + " (COM" + std::to_string(port.number) + ")" : label;
  out.detail = detail;
  return out;
}

std::string HolderAdvice(const std::string& port_label,
                         const std::vector<platform::PortHolder>& holders) {
  if (holders.empty()) return {};
  std::string who;
  bool modem_manager = false;
  for (const auto& h : holders) {
    if (!who.empty()) who += ", ";
    who += (h.name.empty() ? std::string("a process") : h.name) + " (pid " + std::to_string(h.pid) +
           ")";
    // A single ModemManager among the holders switches the whole advice to the udev and systemctl
    // text.
    modem_manager = modem_manager || h.name == "ModemManager";
  }
  std::string advice = port_label + " is held by " + who + ". ";
  if (modem_manager) {
    advice +=
        "ModemManager probes the router's ports: install velto's udev rules "
        "(70-velto.rules) and replug the router, or stop it for the update with "
        "\"systemctl stop ModemManager\".";
  } else {
    advice += "Close that program (or end it with \"kill <pid>\") before updating the router.";
  }
  return advice;
}

PortDiscovery::PortDiscovery(platform::HostDevices& devices, UsbDeviceTable table)
    : devices_(devices), table_(std::move(table)) {}

std::optional<std::vector<DiscoveredPort>> PortDiscovery::Ports() {
  auto listed = devices_.ListPorts();
  if (!listed) return std::nullopt;
  std::vector<DiscoveredPort> ports;
  ports.reserve(listed->size());
  for (const auto& p : *listed) {
    if (p.name.empty()) {
      ports.push_back(NameUsbPort(p, table_));
      continue;
    }
    DiscoveredPort d;
    d.host = p;
    d.name = p.name;
    d.path = p.path;
    d.number = platform::PortNumberFromName(p.name);
    d.service = p.service;
    d.usb = p.usb;
    // IsDiagName is tried first because it excludes download names, so a "Diagnostics 9008" port
    // falls through to kDownload.
    d.role = IsDiagName(p.name)             ? PortRole::kDiagnostic
             : IsDiagOrDownloadName(p.name) ? PortRole::kDownload
                                            : PortRole::kOther;
    d.detail = p.path;
    ports.push_back(std::move(d));
  }
  return ports;
}

std::optional<std::vector<platform::HostDisk>> PortDiscovery::Disks() {
  return devices_.ListDisks();
}

void PortDiscovery::SetRouterLocation(std::string location) {
  pinned_location_ = std::move(location);
}

void PortDiscovery::Follow(const std::vector<DiscoveredPort>& ports, int port) {
  for (const auto& p : ports) {
    // Only the first port with that number counts. If it has no number or no location,
    // followed_location_ keeps its earlier value.
    if (p.number == port && p.number > 0 && !p.host.location.empty()) {
      followed_location_ = p.host.location;
      return;
    }
  }
}

void PortDiscovery::FollowRouterOn(int port) {
  if (const auto ports = Ports()) Follow(*ports, port);
}

std::optional<std::vector<DiscoveredPort>> PortDiscovery::RouterPorts() {
  auto ports = Ports();
  // Only a pinned location filters here; a followed one does not.
  if (ports && !pinned_location_.empty()) {
    std::erase_if(*ports,
                  [this](const DiscoveredPort& p) { return p.host.location != pinned_location_; });
  }
  return ports;
}

std::optional<std::vector<DiscoveredPort>> PortDiscovery::SearchPorts() {
  auto ports = Ports();
  const std::string& at = search_location();
  if (!ports || at.empty()) return ports;
  // With only a remembered location, if no diagnostic or download port reports any location, the
  // system gives none. Filtering would then drop every port, so the whole list is returned
  // instead. A pinned location always filters, even down to an empty list.
  if (pinned_location_.empty() &&
      std::none_of(ports->begin(), ports->end(), [](const DiscoveredPort& p) {
        return IsDiagOrDownloadName(p.name) && !p.host.location.empty();
      })) {
    return ports;
  }
  std::erase_if(*ports, [&at](const DiscoveredPort& p) { return p.host.location != at; });
  return ports;
}

// The entries point into `ports`, so that vector must outlive them and must not change. Example:
// diag COM5 at "1-2", download COM6 with no location, and diag COM7 at "1-2" give two entries:
// "1-2" holding COM5 and COM7, and "" holding COM6.
std::vector<RouterAtLocation> RoutersByLocation(const std::vector<DiscoveredPort>& ports) {
  std::vector<RouterAtLocation> routers;
  for (const auto& p : ports) {
    if (p.number <= 0 || !IsDiagOrDownloadName(p.name)) continue;
    auto it = routers.end();
    if (!p.host.location.empty()) {
      it = std::find_if(routers.begin(), routers.end(),
                        [&p](const RouterAtLocation& r) { return r.location == p.host.location; });
    }
    if (it == routers.end()) {
      routers.push_back(RouterAtLocation{p.host.location, {}});
      it = std::prev(routers.end());
    }
    it->ports.push_back(&p);
  }
  return routers;
}

std::size_t UnplacedRouters(const std::vector<RouterAtLocation>& routers) {
  return static_cast<std::size_t>(
      std::count_if(routers.begin(), routers.end(),
                    [](const RouterAtLocation& r) { return r.location.empty(); }));
}

bool PortDiscovery::FindDiagPortInServicesAt(int& port) {
  const auto ports = SearchPorts();
  if (!ports) return false;
  const auto here = [&ports](int number) {
    return number > 0 && std::any_of(ports->begin(), ports->end(),
                                     [number](const auto& p) { return p.number == number; });
  };
  for (const auto& service : kDiagServices) {
    const auto count = devices_.ServiceCount(service.name);
    if (!count) continue;
    for (std::uint32_t i = 0; i < *count; ++i) {
      // The order the plain search prefers: the last instance first, qcusbser's first first.
      const std::uint32_t k = service.first_instance ? i : *count - 1 - i;
      const auto instance = devices_.ServiceInstance(service.name, std::to_string(k));
      if (!instance) continue;
      const auto port_name = devices_.InstancePortName(*instance);
      if (!port_name) continue;
      const int number = PortNumberFromPortName(*port_name);
      // The port must be among the ports SearchPorts kept, which here means the ports at the
      // pinned location.
      if (here(number)) {
        port = number;
        Follow(*ports, port);
        return true;
      }
    }
  }
  return false;
}

bool PortDiscovery::FindDiagPortInRegistry(int& port) {
  if (!devices_.HasServiceRegistry()) return FindDiagPortByTable(port);
  if (!pinned_location_.empty()) return FindDiagPortInServicesAt(port);
  std::optional<std::string> instance;
  // The first service whose instance value can be read decides. Later services are not tried, even
  // when that instance's port name cannot be read.
  for (const auto& service : kDiagServices) {
    const auto count = devices_.ServiceCount(service.name);
    if (!count) continue;
    const auto value = InstanceValueName(service, *count);
    if (!value) continue;
    instance = devices_.ServiceInstance(service.name, *value);
    if (instance) break;
  }
  if (!instance) return false;
  const auto port_name = devices_.InstancePortName(*instance);
  if (!port_name) return false;
  port = PortNumberFromPortName(*port_name);
  FollowRouterOn(port);
  return true;
}

bool PortDiscovery::FindDiagPortByTable(int& port) {
  // Only a location that was set narrows the search for the router: one merely remembered from
  // an earlier search must not hide a router plugged in elsewhere since.
  const auto ports = RouterPorts();
  if (!ports) return false;
  for (const auto& service : kDiagServices) {
    std::vector<const DiscoveredPort*> instances;
    for (const auto& p : *ports) {
      if (!p.usb || p.role == PortRole::kOther) continue;
      const UsbPortRule* rule =
          table_.RuleOf({p.usb->vendor, p.usb->product}, p.usb->interface_number);
      if (rule && rule->service == service.name) instances.push_back(&p);
    }
    // The instances are in enumeration order. Example: two kvoser ports give the value "1", which
    // picks the second of them. An ordinary service with no ports gives "-1" and is skipped.
    const auto value = InstanceValueName(service, static_cast<std::uint32_t>(instances.size()));
    if (!value || *value == "-1") continue;
    port = instances[static_cast<std::size_t>(std::stoll(*value))]->number;
    Follow(*ports, port);
    return true;
  }
  return false;
}

bool PortDiscovery::IsUsbDiskPresent() {
  const auto disks = devices_.ListDisks();
  return disks && host::IsUsbDiskPresent(*disks);
}

bool PortDiscovery::IsDiagPortGone(int port) {
  const auto ports = SearchPorts();
  if (!ports) return false;
  std::vector<int> numbers;
  for (const auto& p : *ports) {
    // Only the first 32 diagnostic numbers are collected, so a port listed after them counts as
    // gone. A missing list counts as not gone.
    if (numbers.size() == kMaxDiagNumbers) break;
    if (IsDiagName(p.name) && p.number > 0) numbers.push_back(p.number);
  }
  return std::find(numbers.begin(), numbers.end(), port) == numbers.end();
}

bool PortDiscovery::IsRouterPortGone(int port) {
  const auto ports = SearchPorts();
  if (!ports) return false;  // no list: nothing is known to be gone
  return std::none_of(ports->begin(), ports->end(), [port](const DiscoveredPort& p) {
    return p.number == port && IsDiagOrDownloadName(p.name);
  });
}

bool PortDiscovery::FindDiagOrDownloadPort(int& port) {
  const auto ports = SearchPorts();
  if (!ports) return false;
  // The first matching port in enumeration order wins, among the ports SearchPorts keeps.
  for (const auto& p : *ports) {
    if (IsDiagOrDownloadName(p.name) && p.number > 0) {
      port = p.number;
      Follow(*ports, port);
      return true;
    }
  }
  return false;
}

void PortDiscovery::RescanDevices() {
  devices_.Rescan();
}

}  // namespace velto::host
