/*
 * Answers the Network interface on Linux from two sources joined by interface name: IPv4 addresses
 * from getifaddrs, and default routes parsed out of /proc/net/route. Connections are handed to
 * ConnectTcp.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/network.h"
#include "platform/posix/route_table.h"
#include "platform/posix/socket_connection.h"

namespace velto::platform {
namespace {

struct InterfaceAddress {
  std::string interface;
  std::string address;
};

std::vector<InterfaceAddress> InterfaceAddresses() {
  std::vector<InterfaceAddress> out;
  ifaddrs* list = nullptr;
  // On failure the list is empty, so HostAddress gives nothing and Adapters gives no adapters.
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    // Only IPv4 addresses are kept; an interface with none, such as one with only IPv6, is left
    // out.
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
    const bool seen = std::any_of(out.begin(), out.end(), [&](const InterfaceAddress& a) {
      return a.interface == i->ifa_name;
    });
    if (!seen) out.push_back({i->ifa_name, text});  // the first address of each interface
  }
  ::freeifaddrs(list);
  return out;
}

std::vector<posix::DefaultRoute> DefaultRoutes() {
  // If the file cannot be opened, nothing is streamed and the parser gets empty text.
  std::ifstream in("/proc/net/route");
  std::ostringstream text;
  text << in.rdbuf();
  return posix::ParseDefaultRoutes(text.str());
}

// The host's address is the one of the interface its preferred default route leaves by; every
// interface with an address is an adapter, its gateway the default route through it.
class PosixNetwork final : public Network {
 public:
  std::optional<std::string> HostAddress() override {
    auto routes = DefaultRoutes();
    // stable_sort keeps the file's order among routes of equal metric, so the earlier listed route
    // wins a tie. Example: metric 100 on eth0 and 600 on wlan0 picks eth0's address.
    std::stable_sort(routes.begin(), routes.end(),
                     [](const auto& a, const auto& b) { return a.metric < b.metric; });
    const auto addresses = InterfaceAddresses();
    // A route whose interface has no IPv4 address is passed over for the next one.
    for (const auto& r : routes) {
      for (const auto& a : addresses) {
        if (a.interface == r.interface) return a.address;
      }
    }
    return std::nullopt;
  }

  std::vector<NetworkAdapter> Adapters() override {
    const auto routes = DefaultRoutes();
    std::vector<NetworkAdapter> out;
    for (const auto& a : InterfaceAddresses()) {
      // The gateway stays empty when no default route leaves by this interface; when several do,
      // the first listed is used.
      NetworkAdapter adapter{a.address, ""};
      for (const auto& r : routes) {
        if (r.interface == a.interface) {
          adapter.gateway = r.gateway;
          break;
        }
      }
      out.push_back(adapter);
    }
    return out;
  }

  std::unique_ptr<TcpConnection> Connect(const std::string& host, std::uint16_t port,
                                         std::uint32_t timeout_ms, std::string& error) override {
    return posix::ConnectTcp(host, port, timeout_ms, error);
  }
};

}  // namespace

std::unique_ptr<Network> MakeSystemNetwork() {
  return std::make_unique<PosixNetwork>();
}

}  // namespace velto::platform
