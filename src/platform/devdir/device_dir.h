#pragma once

// The tool's side of a device directory: a folder that stands for the host's devices (serial
// ports with friendly names, USB disks, driver services, the router's web address, programs).
// A simulator or any other emulator maintains it.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_device.h"

namespace velto::platform::devdir {

struct PresentPort {
  std::string name;    // friendly name, e.g. "Mobile WiFi Diagnostics Interface (COM12)"
  int number = 0;      // from the name by the Windows rule; 0 when it has none
  std::string target;  // the serial device the entry points at
};

// The port number in a friendly name: from the first "COM", cut at the first ")", skip three
// characters, leading decimal digits. No ")" gives none (0).
int PortNumberFromName(const std::string& name);

// Present ports, in ascending port number.
std::vector<PresentPort> ListPorts(const std::string& dir);
std::vector<std::string> ListDisks(const std::string& dir);
// The router's web address ("host:port"), when the folder names one.
std::optional<std::string> Gateway(const std::string& dir);
// The first present port named as a diagnostic or download port (0 when none).
int FindDiagOrDownloadPort(const std::string& dir);

// Opens port n by its entry in the folder's ports/.
std::unique_ptr<SerialPorts> MakeDeviceDirSerialPorts(std::string dir);

}  // namespace velto::platform::devdir
