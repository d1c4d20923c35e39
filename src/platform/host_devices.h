#pragma once

// The host's devices as the system shows them: present serial ports, USB disks, the driver
// services' lists of device instances, a rescan, and a wait for changes. Each backend gives only
// what its system gives; the rules that pick the router's port out of it live in host/.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velto::platform {

// What USB says about the interface behind a serial port (Linux).
struct UsbInterfaceFacts {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  int interface_number = -1;  // -1 when unknown
  std::string driver;         // kernel driver serving the interface: option, qcserial, cdc_acm
  std::string manufacturer;
  std::string product_name;
};

struct HostPort {
  // The system's friendly name ("Mobile WiFi Diagnostics Interface (COM12)"); empty where the
  // system has none (Linux: host/ names the port from its USB facts).
  std::string name;
  std::string path;         // what is opened: \\.\COM12, /dev/ttyUSB2, a pseudo-terminal
  std::string kernel_name;  // ttyUSB2 (Linux only)
  int number = 0;           // the backend's own number when the name carries none (Linux)
  std::string service;      // the driver or driver service serving the port, when known
  std::optional<UsbInterfaceFacts> usb;
  // Where the device is plugged in, which stays the same while a router re-enumerates under new
  // port numbers: the USB device's physical path on Linux ("1-1.3"), the device's location
  // information on Windows, what the device directory records. Empty when the system says none.
  std::string location;
  // ModemManager will probe the port (Linux: udev marks it a candidate and nothing tells
  // ModemManager to leave the device alone).
  bool modem_manager_candidate = false;
};

struct HostDisk {
  std::string
      name;  // friendly name or description: "USB Flash Disk", "Generic Flash Disk USB Device"
  std::string path;  // /dev/sdb, a device instance; may be empty
};

// A process that has a port open.
struct PortHolder {
  int pid = 0;
  std::string name;
};

class HostDevices {
 public:
  virtual ~HostDevices() = default;

  // Present serial ports in the system's enumeration order; nothing when no list can be made.
  virtual std::optional<std::vector<HostPort>> ListPorts() = 0;
  // Present disks that are USB devices; nothing when no list can be made.
  virtual std::optional<std::vector<HostDisk>> ListDisks() = 0;

  // Whether the system keeps driver services with lists of the instances they serve (Windows,
  // the device directory). Linux has none: host/ derives them from the device table.
  virtual bool HasServiceRegistry() const = 0;
  // The service's instance count (a DWORD "Count"); nothing when the key or a DWORD is missing.
  virtual std::optional<std::uint32_t> ServiceCount(const std::string& service) = 0;
  // The service's instance value of that name ("0", "3", "-1"): a device instance path.
  virtual std::optional<std::string> ServiceInstance(const std::string& service,
                                                     const std::string& value_name) = 0;
  // The port name ("COM7") the device instance was given.
  virtual std::optional<std::string> InstancePortName(const std::string& instance) = 0;

  // Asks the system to scan its device tree again. Failure is harmless and not reported.
  virtual void Rescan() = 0;
  // Processes other than this one that hold the port open (empty where the system cannot tell).
  virtual std::vector<PortHolder> Holders(const HostPort& port) = 0;
  // Returns when the devices may have changed or after at most max_ms (real milliseconds): true
  // when the system announced a change, false when the time ran out (or it announces none).
  virtual bool WaitForChange(std::uint32_t max_ms) = 0;
};

// The system's own devices: libudev on Linux; registry, SetupAPI and CfgMgr on Windows.
std::unique_ptr<HostDevices> MakeSystemHostDevices();

}  // namespace velto::platform
