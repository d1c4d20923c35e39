#pragma once

#include <string_view>

namespace velto::platform {

// The port number in a device's friendly name, by the Windows rule: from the first "COM" (the
// whole name when it has none), cut at the first ")", skip three characters, read the leading
// decimal digits. No ")" or no digits gives 0 (no port); so does a number above kMaxPortNumber,
// which no system gives and which must not be read as another port.
inline constexpr int kMaxPortNumber = 1000000;
int PortNumberFromName(std::string_view name);

}  // namespace velto::platform
