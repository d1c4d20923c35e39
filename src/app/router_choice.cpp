// Which router a command works on when several are plugged in: the one at --at's location, and
// a refusal to change any of them while the user has not said which.
#include <sstream>

#include "app/cli.h"
#include "host/port_discovery.h"

namespace velto::app {

void CommandContext::KeepToRouterLocation(host::PortDiscovery& discovery) const {
  if (!options_.at.empty()) discovery.SetRouterLocation(options_.at);
}

bool CommandContext::CheckOneRouter(std::string& problem) const {
  if (!options_.at.empty() || options_.port >= 0 || !options_.device.empty()) return true;
  auto devices = MakeHostDevices();
  host::PortDiscovery discovery(*devices, host::UsbDeviceTable::LoadDefault());
  const auto ports = discovery.Ports();
  if (!ports) return true;
  const auto routers = host::RoutersByLocation(*ports);
  if (routers.size() < 2) return true;
  std::ostringstream out;
  out << routers.size() << " routers are plugged in; name the one to work on with --at LOCATION:";
  for (const auto& r : routers) {
    out << "\n  " << (r.location.empty() ? std::string("(location unknown)") : r.location) << "  ";
    for (std::size_t i = 0; i < r.ports.size(); ++i) {
      out << (i ? ", " : "") << NamePort(r.ports[i]->number).label;
    }
  }
  problem = out.str();
  return false;
}

int CommandContext::RequireOneRouter() {
  std::string problem;
  if (CheckOneRouter(problem)) return kExitOk;
  const auto first = problem.find('\n');
  return Fail(kExitUsage, problem.substr(0, first),
              first == std::string::npos ? std::string() : problem.substr(first + 1));
}

}  // namespace velto::app
