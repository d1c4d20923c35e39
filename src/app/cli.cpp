#include "app/cli.h"

#include <iostream>

namespace velto::app {

CommandContext::CommandContext(const GlobalOptions& options)
    : options_(options), clock_(platform::Clock::FromEnvironment()) {
  if (!options_.device.empty()) {
    ports_ = platform::MakeFixedPathSerialPorts(options_.device);
  } else {
    ports_ = platform::MakeSystemSerialPorts();
  }
}

int CommandContext::port_number() const {
  return options_.port >= 0 ? options_.port : 1;
}

std::string CommandContext::port_label() const {
  if (!options_.device.empty()) return options_.device;
  return "port " + std::to_string(options_.port);
}

bool CommandContext::CheckPortSelected(std::string& problem) const {
  const int given = (options_.port >= 0 ? 1 : 0) + (options_.device.empty() ? 0 : 1);
  if (given == 1) return true;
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
