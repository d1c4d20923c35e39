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
// The `--port` value that names the port of that number back (-1: none does, e.g. /dev/ttyACM0).
int PortOptionOfDiscoveredNumber(int number);

// Why the serial device at `path` cannot be opened for reading and writing, in the system's words
// ("Permission denied"); empty when nothing stands in the way. Looks without opening it.
std::string SerialPathProblem(const std::string& path);

}  // namespace velto::platform
