/*
 * Reads the port number out of a device's friendly name, by the rule the header sets out.
 */
#include "platform/port_name.h"

namespace velto::platform {

int PortNumberFromName(std::string_view name) {
  const auto com = name.find("COM");
  std::string_view rest = com == std::string_view::npos ? name : name.substr(com);
  const auto close = rest.find(')');
  if (close == std::string_view::npos) return 0;
  rest = rest.substr(0, close);
  if (rest.size() <= 3) return 0;
  int n = 0;
  // Example: "USB Serial (COM12)" is cut to "COM12", the loop starts after "COM" and reads 12;
  // "COMx)" reaches no digit and gives 0.
  for (std::size_t i = 3; i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i) {
    n = n * 10 + (rest[i] - '0');
    // Checking after each digit stops a long run of digits before it overflows int.
    if (n > kMaxPortNumber) return 0;
  }
  return n;
}

}  // namespace velto::platform
