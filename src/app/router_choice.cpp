// Which router a command works on when several are plugged in: the one at --at's location or on
// the port named, and a refusal to change any of them while the user has not said which, or has
// named one that could not be found again after a restart.
#include <algorithm>
#include <sstream>

#include "app/cli.h"
#include "host/port_discovery.h"

namespace velto::app {
namespace {

std::string OfThem(std::size_t n) {
  return std::to_string(n) + (n == 1 ? " of them is" : " of them are");
}

}  // namespace

void CommandContext::KeepToRouterLocation(host::PortDiscovery& discovery) const {
  if (!options_.at.empty()) discovery.SetRouterLocation(options_.at);
}

bool CommandContext::CheckOneRouter(std::string& problem, RouterRestarts restarts) const {
  if (!options_.at.empty() || !options_.device.empty()) return true;
  const bool port_named = options_.port >= 0;
  const bool follows = restarts == RouterRestarts::kFollowed;
  // A command that keeps to the port it opened works on the router there, whoever else is in.
  if (port_named && !follows) return true;
  auto devices = MakeHostDevices();
  host::PortDiscovery discovery(*devices, host::UsbDeviceTable::LoadDefault());
  const auto ports = discovery.Ports();
  if (!ports) return true;
  const auto routers = host::RoutersByLocation(*ports);
  if (routers.size() < 2) return true;
  const std::size_t unplaced = host::UnplacedRouters(routers);
  const bool some_placed = unplaced < routers.size();
  std::ostringstream out;
  out << routers.size() << " routers are plugged in";
  if (port_named) {
    // After a restart the router is looked for at the named port's place; without one, any
    // router's port could be taken for it.
    const int number = port_number();
    if (std::any_of(ports->begin(), ports->end(), [number](const host::DiscoveredPort& p) {
          return p.number == number && !p.host.location.empty();
        })) {
      return true;
    }
    out << "; after its first restart the router on " << port_label()
        << " could not be told apart from the others: the system does not say where it is "
           "plugged in";
  } else if (unplaced == 0) {
    out << "; name the one to work on with --at LOCATION:";
  } else if (!follows) {
    out << " and the system does not say where " << OfThem(unplaced)
        << "; name the one to work on with --port N"
        << (some_placed ? " (or --at LOCATION where one is shown)" : "") << ":";
  } else {
    out << " and the system does not say where " << OfThem(unplaced)
        << "; after its first restart a router without a place could not be told apart from the "
           "others:";
  }
  for (const auto& r : routers) {
    out << "\n  " << (r.location.empty() ? std::string("(location unknown)") : r.location) << "  ";
    for (std::size_t i = 0; i < r.ports.size(); ++i) {
      out << (i ? ", " : "") << NamePort(r.ports[i]->number).label;
    }
  }
  if (follows && (port_named || unplaced > 0)) {
    out << "\nunplug the other routers while working on one without a place"
        << (some_placed ? ", or name one whose place is shown with --at LOCATION" : "");
  }
  problem = out.str();
  return false;
}

int CommandContext::RequireOneRouter(RouterRestarts restarts) {
  std::string problem;
  if (CheckOneRouter(problem, restarts)) return kExitOk;
  const auto first = problem.find('\n');
  return Fail(kExitUsage, problem.substr(0, first),
              first == std::string::npos ? std::string() : problem.substr(first + 1));
}

}  // namespace velto::app
