#pragma once

#include <memory>
#include <string>

#include "platform/serial_device.h"

namespace velto::platform {

// Opens ports by the numbers the system's host devices give them (MakeSystemHostDevices): COM n on
// Windows; on Linux the tty numbering of the USB serial ports (posix/udev_records.h).
std::unique_ptr<SerialPorts> MakeDiscoveredSerialPorts();
// The number of the port `--port n` names: COM n on Windows, /dev/ttyUSB<n> on Linux.
int DiscoveredNumberOfPortOption(int n);
// What a user calls the port of that number: COM12, /dev/ttyUSB0.
std::string DiscoveredPortLabel(int number);

}  // namespace velto::platform
