#pragma once

#include <memory>
#include <string>

#include "platform/serial_device.h"

namespace velto::platform::posix {

// Opens and configures a tty device path (a /dev/ttyUSB* port or a pseudo-terminal) as the
// router's diagnostic port wants it. Returns nullptr and keeps nothing open on failure.
std::unique_ptr<SerialDevice> OpenSerialPath(const std::string& path, OpenMode mode);

// The device path of port number n on this system.
std::string PortDevicePath(int port);

}  // namespace velto::platform::posix
