#pragma once

// The host's devices as a device directory shows them (ports/, disks/, services/).

#include <memory>
#include <string>

#include "platform/host_devices.h"

namespace velto::platform::devdir {

std::unique_ptr<HostDevices> MakeDeviceDirHostDevices(std::string dir);

}  // namespace velto::platform::devdir
