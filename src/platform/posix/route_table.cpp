#include "platform/posix/route_table.h"

#include <charconv>
#include <sstream>

namespace velto::platform::posix {
namespace {

constexpr unsigned kRouteGateway = 0x2;  // RTF_GATEWAY

bool Hex(const std::string& text, std::uint32_t& value) {
  const auto* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, value, 16);
  return r.ec == std::errc() && r.ptr == end && !text.empty();
}

// The table prints each address as the 32-bit word in host order; on the little-endian hosts
// the tool runs on, the first octet is the low byte.
std::string Dotted(std::uint32_t word) {
  return std::to_string(word & 0xFF) + "." + std::to_string(word >> 8 & 0xFF) + "." +
         std::to_string(word >> 16 & 0xFF) + "." + std::to_string(word >> 24 & 0xFF);
}

}  // namespace

std::vector<DefaultRoute> ParseDefaultRoutes(std::string_view table) {
  std::vector<DefaultRoute> routes;
  std::istringstream in{std::string(table)};
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, destination, gateway, flags, refcnt, use, metric, mask;
    if (!(fields >> iface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask)) {
      continue;
    }
    std::uint32_t dest = 0, gw = 0, fl = 0, msk = 0;
    if (!Hex(destination, dest) || !Hex(gateway, gw) || !Hex(flags, fl) || !Hex(mask, msk)) {
      continue;
    }
    if (dest != 0 || msk != 0 || (fl & kRouteGateway) == 0) continue;
    std::uint32_t m = 0;
    const auto r = std::from_chars(metric.data(), metric.data() + metric.size(), m);
    if (r.ec != std::errc()) continue;
    routes.push_back({iface, Dotted(gw), m});
  }
  return routes;
}

}  // namespace velto::platform::posix
