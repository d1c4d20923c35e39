#pragma once

// The kernel's IPv4 routing table as /proc/net/route prints it.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto::platform::posix {

struct DefaultRoute {
  std::string interface;
  std::string gateway;  // dotted
  std::uint32_t metric = 0;
};

// The default routes (destination and mask 0, gateway flag set), in the table's order. Lines that
// do not parse are skipped.
std::vector<DefaultRoute> ParseDefaultRoutes(std::string_view table);

}  // namespace velto::platform::posix
