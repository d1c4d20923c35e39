#pragma once

// Which other processes hold a serial device open, from /proc: a modem manager probing the
// router's port makes it answer garbage or refuse to open.

#include <string>
#include <vector>

#include "platform/host_devices.h"

namespace velto::platform::posix {

// Every process (this one excepted) with an open descriptor on the same character device as
// `device_path`. Processes whose descriptors cannot be read (other users') are not seen.
std::vector<PortHolder> FindPortHolders(const std::string& device_path,
                                        const std::string& proc_root = "/proc");

// A process name from /proc/<pid>/comm, kept printable (it is the other process's own text).
std::string CleanProcessName(const std::string& comm);

}  // namespace velto::platform::posix
