#pragma once

// What the Linux backend reads from udev about a serial port or a disk, and how it turns that into
// the host's devices. Pure functions over the properties and attributes, so that every layout of a
// router (and every damaged or missing property) can be tested without the device.

#include <map>
#include <optional>
#include <string>

#include "platform/host_devices.h"

namespace velto::platform::posix {

using Properties = std::map<std::string, std::string>;

struct TtyRecord {
  std::string sysname;    // ttyUSB2
  std::string devnode;    // /dev/ttyUSB2
  Properties properties;  // the tty's udev properties (ID_VENDOR_ID, ID_USB_INTERFACE_NUM, ...)
  Properties interface_attrs;  // the USB interface's sysfs attributes, plus "DRIVER"
  Properties device_attrs;     // the USB device's sysfs attributes (idVendor, product, ...)
  std::string usb_path;        // the USB device's kernel name: its physical path, "1-1.3"
  bool usb_parent = false;     // a USB device is among its parents
};

struct DiskRecord {
  std::string sysname;      // sdb
  std::string devnode;      // /dev/sdb
  Properties properties;    // ID_BUS, ID_VENDOR, ID_MODEL, ...
  bool usb_parent = false;  // a USB device is among its parents (when the database is missing)
};

// The port of a ttyUSB or ttyACM device, or nothing for any other tty, a name that is not one, or
// a tty without a USB device above it: every such port hangs below its USB device, so one without
// is a device being taken apart as it leaves (its records go one by one), never a port to open.
// The udev database's properties come first; the parents' sysfs attributes stand in for them
// where a machine has no udev database.
std::optional<HostPort> ParseTtyRecord(const TtyRecord& record);
// The location of a USB device from its kernel name ("1-1.3": bus 1, port 1, then port 3 of the
// hub there), or empty when the name is not such a path.
std::string UsbLocation(const std::string& usb_sysname);
// A USB disk, named the way Windows names one ("<vendor> <model> USB Device"), or nothing.
std::optional<HostDisk> ParseDiskRecord(const DiskRecord& record);

// Port numbers on Linux: /dev/ttyUSB<n> is n + 1 and /dev/ttyACM<n> is 1001 + n, so that no port
// is 0 (which means "none") and the two families never share a number.
int TtyPortNumber(const std::string& sysname);
// The device path of a port number (empty when the number is no tty's).
std::string TtyPathForNumber(int number);

}  // namespace velto::platform::posix
