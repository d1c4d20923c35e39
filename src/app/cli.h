#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "link/link_timing.h"
#include "platform/clock.h"
#include "platform/host_devices.h"
#include "platform/serial_device.h"

namespace velto::host {
class PortDiscovery;
}

namespace velto::app {

inline constexpr int kExitOk = 0;
inline constexpr int kExitPackageMismatch = 1;
inline constexpr int kExitFailure = 2;
inline constexpr int kExitUsage = 64;

// The options every command shares and what they select.
struct GlobalOptions {
  int port = -1;             // --port N
  std::string device;        // --device PATH
  std::string device_dir;    // --device-dir DIR
  int channel = 0;           // --channel C
  bool json = false;         // --json
  bool verbose = false;      // --verbose
  std::string spc;           // --spc DIGITS
  bool simulate = false;     // --simulate: run against the router simulator
  std::string sim_scenario;  // --sim-scenario FILE
  std::string package_dir;   // --package DIR: a package folder instead of the one built in
  std::string link_timing;   // --link-timing fast|literal (default: $VELTO_LINK_TIMING, else fast)
  std::string at;            // --at LOCATION: only the router plugged in there
};

// The link timing the options and the environment ask for: --link-timing, else
// VELTO_LINK_TIMING, else fast. An unknown word in the environment is reported in `problem`.
link::LinkTiming ChooseLinkTiming(const std::string& option, const char* environment,
                                  std::string& problem);

// What a running command needs: the options, the clock and the router's serial ports.
class CommandContext {
 public:
  explicit CommandContext(const GlobalOptions& options);

  const GlobalOptions& options() const { return options_; }
  const platform::Clock& clock() const { return clock_; }
  platform::SerialPorts& ports() { return *ports_; }
  // When the router's replies count as complete; every packet a command makes gets it.
  link::LinkTiming link_timing() const { return link_timing_; }
  // The port number to open: --port, or 1 when a device path stands for the port.
  int port_number() const;
  // A readable name of the port for messages.
  std::string port_label() const;
  // Checks that exactly one way of naming the router's port was given, or that discovery finds
  // the router when none was; explains otherwise.
  bool CheckPortSelected(std::string& problem) const;
  // The host's devices the options stand for: the device directory's, else the system's.
  std::unique_ptr<platform::HostDevices> MakeHostDevices() const;
  // Who else holds the router's port and what to do about it (empty when nobody is seen).
  std::string HolderAdvice() const;
  // For commands that change a router: false, with the routers present and where each is
  // plugged in, when several are present and neither --at nor a port names one.
  bool CheckOneRouter(std::string& problem) const;
  // Port discovery over MakeHostDevices() that keeps to --at's router when it is given.
  void KeepToRouterLocation(host::PortDiscovery& discovery) const;

  // Prints a finished result: one JSON object with --json, else the human lines.
  void Print(const nlohmann::ordered_json& result, const std::string& human) const;

 private:
  GlobalOptions options_;
  int DiscoverPort() const;

  platform::Clock clock_;
  std::unique_ptr<platform::SerialPorts> ports_;
  mutable std::optional<int> discovered_;  // the port discovery found, looked for once
  link::LinkTiming link_timing_ = link::LinkTiming::kFast;
};

// The build's version, git description, package version key and platform, and the --version
// flag that prints them.
std::string VersionText();
void AddVersionFlag(CLI::App& app);

// Each command adds itself to the command line; the callback returns the exit status.
using CommandRunner = std::function<int(CommandContext&)>;
void RegisterInfoCommand(CLI::App& app, CommandRunner& runner);
void RegisterNvCommand(CLI::App& app, CommandRunner& runner);
void RegisterEfsCommand(CLI::App& app, CommandRunner& runner);
void RegisterMacCommand(CLI::App& app, CommandRunner& runner);
void RegisterConfigCommand(CLI::App& app, CommandRunner& runner);
void RegisterPortsCommand(CLI::App& app, CommandRunner& runner);
void RegisterPackageCommand(CLI::App& app, CommandRunner& runner);
void RegisterWebVersionCommand(CLI::App& app, CommandRunner& runner);
void RegisterCalibrationCommands(CLI::App& app, CommandRunner& runner);
void RegisterFlashCommand(CLI::App& app, CommandRunner& runner);
void RegisterDownloadCommand(CLI::App& app, CommandRunner& runner);
void RegisterUpdateCommands(CLI::App& app, CommandRunner& runner);
void RegisterBackupsCommand(CLI::App& app, CommandRunner& runner);

}  // namespace velto::app
