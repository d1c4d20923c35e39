// Where the routers plugged in are, and the folder name a place gives.
#include "app/router_places.h"

#include "app/operation_setup.h"
#include "host/port_discovery.h"

namespace velto::app {

bool PresentRouters(const CommandContext& ctx, std::vector<std::string>& locations,
                    std::string& problem) {
  OperationDiscovery host(ctx);
  locations.clear();
  const auto ports = host.discovery().Ports();
  if (!ports) return true;
  const auto routers = host::RoutersByLocation(*ports);
  std::vector<std::string> unplaced;
  for (const auto& r : routers) {
    if (r.location.empty()) unplaced.push_back(ctx.NamePort(r.ports.front()->number).label);
    locations.push_back(r.location);
  }
  if (routers.size() < 2 || unplaced.empty()) return true;
  // Nor could they be taken one at a time: after its switch a router waits in its download mode,
  // where it cannot say who it is, and any port without a place could be its.
  locations.clear();
  std::string named;
  for (std::size_t i = 0; i < unplaced.size(); ++i) {
    named += (i == 0 ? "" : i + 1 == unplaced.size() ? " and " : ", ") + unplaced[i];
  }
  problem = std::to_string(routers.size()) +
            " routers are plugged in and the system does not say where the " +
            (unplaced.size() == 1 ? "router on " + named + " is" : "routers on " + named + " are") +
            ": they could not be told apart after their restarts; unplug all routers but one" +
            (unplaced.size() < routers.size() ? ", or update one whose place is shown with --at "
                                                "LOCATION"
                                              : "");
  return false;
}

std::string LocationFolderName(const std::string& location) {
  std::string name = location;
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_';
    if (!plain) c = '_';
  }
  // "." and ".." name folders already there.
  if (name.find_first_not_of('.') == std::string::npos) name = "at_" + name;
  return name;
}

// What the search sees while no router is found, for a user left waiting.
std::string SeenSoFar(const CommandContext& ctx) {
  OperationDiscovery host(ctx);
  const auto ports = host.discovery().Ports();
  const auto disks = host.discovery().Disks();
  return std::to_string(ports ? ports->size() : 0) + " ports, " +
         std::to_string(disks ? disks->size() : 0) + " disks";
}

int CheckFollowedPort(CommandContext& ctx, const char* command, std::string& location) {
  if (!ctx.options().device.empty()) {
    return ctx.Fail(kExitUsage,
                    std::string(command) +
                        " follows the router through its restarts by port discovery and cannot "
                        "use --device",
                    "name the router's port with --port N");
  }
  if (ctx.options().port < 0) return kExitOk;
  if (ctx.port_number() <= 0) {
    return ctx.Fail(kExitUsage, "--port " + std::to_string(ctx.options().port) +
                                    " names no serial port this system has");
  }
  // The same discovery, device table included, that the update's own searches use.
  OperationDiscovery host(ctx);
  int routers = 0;
  if (const auto ports = host.discovery().Ports()) {
    for (const auto& p : *ports) {
      if (p.number > 0 && host::IsDiagOrDownloadName(p.name)) ++routers;
      if (p.number == ctx.port_number()) location = p.host.location;
    }
  }
  if (routers > 1 && location.empty()) {
    return ctx.Fail(kExitUsage,
                    "several routers are plugged in; after its first restart the named one "
                    "could not be told apart from the others",
                    "unplug the other routers for the update (velto ports lists them)");
  }
  return kExitOk;
}

}  // namespace velto::app
