#include "app/cli.h"

#include <cstdlib>
#include <iostream>

#include "platform/devdir/device_dir.h"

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
    ports_ = platform::MakeSystemSerialPorts();
  }
}

int CommandContext::port_number() const {
  if (options_.port >= 0) return options_.port;
  if (!options_.device_dir.empty() && options_.device.empty()) {
    return platform::devdir::FindDiagOrDownloadPort(options_.device_dir);
  }
  return 1;
}

std::string CommandContext::port_label() const {
  if (!options_.device.empty()) return options_.device;
  if (!options_.device_dir.empty()) return "COM" + std::to_string(port_number());
  return "port " + std::to_string(options_.port);
}

bool CommandContext::CheckPortSelected(std::string& problem) const {
  const int given = (options_.port >= 0 ? 1 : 0) + (options_.device.empty() ? 0 : 1);
  if (given == 1) return true;
  // A device directory names its ports itself: the diagnostic port is found there.
  if (given == 0 && !options_.device_dir.empty()) {
    if (port_number() > 0) return true;
    problem = "no diagnostic or download port in the device directory " + options_.device_dir;
    return false;
  }
  problem = given == 0 ? "name the router's port with --port N or --device PATH"
                       : "give either --port or --device, not both";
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
