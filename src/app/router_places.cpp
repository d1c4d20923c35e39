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
  for (const auto& r : routers) {
    if (r.location.empty() && routers.size() > 1) {
      problem =
          "several routers are plugged in and the system does not say where some of them are; "
          "they could not be told apart after their restarts";
      return false;
    }
    locations.push_back(r.location);
  }
  return true;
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
