#include "app/cli.h"

#include <cstdlib>
#include <iostream>

#include "host/port_discovery.h"
#include "platform/devdir/devdir_host_devices.h"
#include "platform/devdir/device_dir.h"
#include "platform/discovered_ports.h"

namespace velto::app {

link::LinkTiming ChooseLinkTiming(const std::string& option, const char* environment,
                                  std::string& problem) {
  if (!option.empty()) return link::ParseLinkTiming(option).value_or(link::LinkTiming::kFast);
  if (environment == nullptr || *environment == '\0') return link::LinkTiming::kFast;
  if (const auto timing = link::ParseLinkTiming(environment)) return *timing;
  problem = std::string("VELTO_LINK_TIMING must be fast or literal, not '") + environment +
            "'; using fast";
  return link::LinkTiming::kFast;
}

CommandContext::CommandContext(const GlobalOptions& options)
    : options_(options), clock_(platform::Clock::FromEnvironment()) {
  std::string problem;
  link_timing_ = ChooseLinkTiming(options_.link_timing, std::getenv("VELTO_LINK_TIMING"), problem);
  if (!problem.empty()) std::cerr << "velto: " << problem << '\n';
  if (options_.device_dir.empty() && options_.device.empty()) {
    if (const char* env = std::getenv("VELTO_DEVICE_DIR"); env && *env) options_.device_dir = env;
  }
  if (!options_.device_dir.empty() && options_.device.empty()) {
    ports_ = platform::devdir::MakeDeviceDirSerialPorts(options_.device_dir);
  } else if (!options_.device.empty()) {
    ports_ = platform::MakeFixedPathSerialPorts(options_.device);
  } else {
    // The numbers the system's discovery gives are the numbers these ports open.
    ports_ = platform::MakeDiscoveredSerialPorts();
  }
}

std::unique_ptr<platform::HostDevices> CommandContext::MakeHostDevices() const {
  if (!options_.device_dir.empty()) {
    return platform::devdir::MakeDeviceDirHostDevices(options_.device_dir);
  }
  return platform::MakeSystemHostDevices();
}

int CommandContext::DiscoverPort() const {
  auto devices = MakeHostDevices();
  std::vector<std::string> problems;
  host::PortDiscovery discovery(
      *devices, host::UsbDeviceTable::Load(host::UsbDeviceTable::DefaultFiles(), problems));
  KeepToRouterLocation(discovery);
  int port = 0;
  return discovery.FindDiagOrDownloadPort(port) ? port : 0;
}

std::string CommandContext::HolderAdvice() const {
  if (!options_.device.empty()) return {};
  auto devices = MakeHostDevices();
  const int number = port_number();
  std::vector<std::string> problems;
  host::PortDiscovery discovery(*devices, host::UsbDeviceTable::BuiltIn());
  const auto ports = discovery.Ports();
  if (!ports) return {};
  for (const auto& p : *ports) {
    if (p.number == number) return host::HolderAdvice(port_label(), devices->Holders(p.host));
  }
  return {};
}

int CommandContext::port_number() const {
  if (!options_.device.empty()) return options_.port >= 0 ? options_.port : 1;
  if (!options_.device_dir.empty() && options_.at.empty()) {
    return options_.port >= 0 ? options_.port
                              : platform::devdir::FindDiagOrDownloadPort(options_.device_dir);
  }
  if (options_.port >= 0) return platform::DiscoveredNumberOfPortOption(options_.port);
  if (!discovered_) discovered_ = DiscoverPort();
  return *discovered_;
}

std::string CommandContext::port_label() const {
  if (!options_.device.empty()) return options_.device;
  if (!options_.device_dir.empty()) return "COM" + std::to_string(port_number());
  if (options_.port >= 0) return "port " + std::to_string(options_.port);
  return platform::DiscoveredPortLabel(port_number());
}

bool CommandContext::CheckPortSelected(std::string& problem) const {
  const int given = (options_.port >= 0 ? 1 : 0) + (options_.device.empty() ? 0 : 1);
  if (given == 1) return true;
  // A device directory names its ports itself: the diagnostic port is found there.
  if (given == 0 && !options_.at.empty()) {
    if (port_number() > 0) return true;
    problem = "no router at " + options_.at +
              ": no diagnostic or download port is plugged in there (velto ports shows where "
              "each port is)";
    return false;
  }
  if (given == 0 && !options_.device_dir.empty()) {
    if (port_number() > 0) return true;
    problem = "no diagnostic or download port in the device directory " + options_.device_dir;
    return false;
  }
  // Nothing named: the router's port is looked for among the system's devices.
  if (given == 0) {
    if (port_number() > 0) return true;
    problem =
        "no router found: no diagnostic or download port is present (see velto ports); name the "
        "router's port with --port N or --device PATH";
    return false;
  }
  problem = "give either --port or --device, not both";
  return false;
}

void CommandContext::Print(const nlohmann::ordered_json& result, const std::string& human) const {
  if (options_.json) {
    std::cout << result.dump() << '\n';
  } else {
    std::cout << human;
  }
  std::cout.flush();
}

}  // namespace velto::app
