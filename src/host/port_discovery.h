#pragma once

// Finding the router's ports among the host's devices: the diagnostic port through the driver
// services' lists, USB disks, whether a diagnostic port has gone, the first diagnostic or download
// port, and a rescan. Stateless apart from the devices and the table it is given; it never opens a
// port.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/port_finder.h"
#include "host/usb_device_table.h"
#include "platform/host_devices.h"

namespace velto::host {

// The driver services searched for the diagnostic port, in order. Most give the instance added
// last (Count - 1); qcusbser gives its first instance, and only when it has one.
struct DiagService {
  const char* name;
  bool first_instance;
};
inline constexpr std::array<DiagService, 7> kDiagServices = {{{"kvodcdiag", false},
                                                              {"kvoser", false},
                                                              {"qcusbser", true},
                                                              {"KVOusbser6k", false},
                                                              {"qcusbser6k", false},
                                                              {"HSPADataCardusbser6k", false},
                                                              {"vxdcdiag", false}}};

// The name of the instance value a service's search reads for its Count, or nothing when the
// service is skipped without a lookup.
std::optional<std::string> InstanceValueName(const DiagService& service, std::uint32_t count);

// Name rules: a download port's name (without its " (COMn)") contains "QDLOADER" in any case, or
// 9008, the download mode's product id (a flash programmer's port may be called "Diagnostics
// 9008"); a diagnostic port's name contains "Diag" (case matters) and is no download port's.
bool IsDownloadName(const std::string& name);
bool IsDiagName(const std::string& name);
bool IsDiagOrDownloadName(const std::string& name);
// A disk name that shows a USB disk: it contains "USB" (case matters).
bool IsUsbDiskName(const std::string& name);
// The number after the first three characters of a port name ("COM7" gives 7, "COM" gives 0).
int PortNumberFromPortName(const std::string& port_name);

// A present port as discovery sees it.
struct DiscoveredPort {
  int number = 0;    // 0: the name gives none, so no rule ever picks the port
  std::string name;  // the name the rules read
  std::string path;  // what is opened
  PortRole role = PortRole::kOther;
  std::string service;  // driver service or kernel driver
  std::string detail;   // for the user: device path, USB IDs and interface, product
  std::optional<platform::UsbInterfaceFacts> usb;
  platform::HostPort host;  // as the backend gave it
};

// Names a Linux USB serial port for the rules from its USB facts and the table: the diagnostic
// port "<device> Diagnostics Interface (COMn)", the download port "<device> QDLoader 9008 (COMn)",
// any other "USB Serial Port (COMn)"; n is the backend's number.
DiscoveredPort NameUsbPort(const platform::HostPort& port, const UsbDeviceTable& table);

// What to tell a user about processes holding the router's port (empty when there are none).
std::string HolderAdvice(const std::string& port_label,
                         const std::vector<platform::PortHolder>& holders);

class PortDiscovery final : public PortFinder {
 public:
  PortDiscovery(platform::HostDevices& devices, UsbDeviceTable table);

  // Present ports with their numbers, names and roles, in enumeration order; nothing when the
  // system gives no list.
  std::optional<std::vector<DiscoveredPort>> Ports();
  // The same, kept to the router's location when one is set.
  std::optional<std::vector<DiscoveredPort>> RouterPorts();
  std::optional<std::vector<platform::HostDisk>> Disks();

  // The diagnostic port through the driver services (see kDiagServices); on success its number.
  bool FindDiagPortInRegistry(int& port);
  bool IsUsbDiskPresent();
  bool IsDiagPortGone(int port) override;
  bool IsRouterPortGone(int port) override;
  bool FindDiagOrDownloadPort(int& port) override;
  // Only a location that was set counts: one merely remembered may be the system's lack of one.
  bool KeepsToOneRouter() const override { return !pinned_location_.empty(); }
  void RescanDevices();

  // Only the router plugged in at `location` is looked for: ports elsewhere are never
  // reported, even when they are the only ones present. Empty: any router (the name rules).
  void SetRouterLocation(std::string location);
  const std::string& router_location() const { return pinned_location_; }
  // Remembers where the router on this port is plugged in (when the system says), so that the
  // port it comes back on after a re-enumeration is taken at the same place. Finding a port
  // remembers its place too.
  void FollowRouterOn(int port);
  // The location searches keep to: the one set, else the one remembered (empty: none).
  const std::string& search_location() const {
    return pinned_location_.empty() ? followed_location_ : pinned_location_;
  }

  platform::HostDevices& devices() { return devices_; }
  const UsbDeviceTable& table() const { return table_; }

 private:
  // Linux keeps no service lists: a service's instances are the present ports the table gives it.
  bool FindDiagPortByTable(int& port);
  // The service search kept to the location that is set: each service's instances, in the order
  // the search reads them, the first one plugged in there.
  bool FindDiagPortInServicesAt(int& port);
  // The present ports the searches consider: all of them, or those at the search location (when
  // a location was only remembered and no port of the router's kinds says where it is, the
  // system gives no locations and all of them count).
  std::optional<std::vector<DiscoveredPort>> SearchPorts();
  void Follow(const std::vector<DiscoveredPort>& ports, int port);

  platform::HostDevices& devices_;
  UsbDeviceTable table_;
  std::string pinned_location_;
  std::string followed_location_;
};

// The routers plugged in, counted by what tells them apart, one entry per router in order of first
// appearance. Diagnostic and download ports that say where they are plugged in are grouped by that
// place. A port that does not say is a router of its own: each router has one diagnostic port in
// its normal mode and one download port in its download mode, never both at once, so two such
// ports are two routers. Other ports (the PC UI port) belong to no entry: without a place nothing
// says whose they are, and they are no router's way in.
struct RouterAtLocation {
  std::string location;  // empty: unknown (the entry then holds one port)
  std::vector<const DiscoveredPort*> ports;
};
std::vector<RouterAtLocation> RoutersByLocation(const std::vector<DiscoveredPort>& ports);
// How many of them do not say where they are.
std::size_t UnplacedRouters(const std::vector<RouterAtLocation>& routers);

// Searches for the names of the present disks: true at the first USB disk.
bool IsUsbDiskPresent(const std::vector<platform::HostDisk>& disks);

}  // namespace velto::host
