#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "link/link_timing.h"
#include "platform/clock.h"
#include "platform/host_devices.h"
#include "platform/serial_device.h"

namespace velto::host {
class PortDiscovery;
}

namespace velto::app {

class LockedSerialPorts;
class RouterLocks;

// The exit statuses, the same for every command (the help and the man page list them).
inline constexpr int kExitOk = 0;
inline constexpr int kExitPackageMismatch = 1;  // the package does not fit the router
inline constexpr int kExitFailure = 2;
inline constexpr int kExitDeclined = 3;  // the user answered no at the prompt
inline constexpr int kExitUsage = 64;
inline constexpr int kExitNoInput = 66;  // a folder or file the command was given does not exist
inline constexpr int kExitNoRouter = 69;
inline constexpr int kExitBusy = 75;  // another velto process is talking to the router
inline constexpr int kExitInterrupted = 130;

// The options every command shares and what they select.
struct GlobalOptions {
  int port = -1;             // --port N
  std::string device;        // --device PATH
  std::string device_dir;    // --device-dir DIR
  int channel = 0;           // --channel C
  bool json = false;         // --json
  bool verbose = false;      // --verbose
  std::string spc;           // --spc DIGITS
  bool simulate = false;     // --simulate [N]: run against the router simulator
  int simulate_routers = 0;  // how many simulated routers (--simulate alone: 1)
  std::string sim_scenario;  // --sim-scenario FILE
  std::string package_dir;   // --package DIR: a package folder instead of the one built in
  std::string link_timing;   // --link-timing fast|literal (default: $VELTO_LINK_TIMING, else fast)
  std::string command;       // the command's name as typed ("info", "nv read"), for the result
  // The whole command line as typed, the program first: advice names the command to run next in
  // the user's own words.
  std::vector<std::string> typed;
  // Where the calibration archive and the update's saved copy live: empty for the user's own
  // (a simulated run keeps its own, so that it never mixes with a real router's).
  std::string archive_root;
  std::string work_root;
  std::string at;  // --at LOCATION: only the router plugged in there
};

// A port as the command line shows it: the user's number (what --port takes back), the device
// path where there is one, and the label a person reads (/dev/ttyUSB2 on Linux, COM12 on Windows).
struct PortName {
  int number = 0;
  std::string path;
  std::string label;
};

// The link timing the options and the environment ask for: --link-timing, else
// VELTO_LINK_TIMING, else fast. An unknown word in the environment is reported in `problem`.
link::LinkTiming ChooseLinkTiming(const std::string& option, const char* environment,
                                  std::string& problem);

// Whether a command that changes a router restarts it (a flash, an update) and must find it
// again afterwards, or only talks to it on the port it opened (a backup, an NV write).
enum class RouterRestarts { kNever, kFollowed };

// What a running command needs: the options, the clock and the router's serial ports.
class CommandContext {
 public:
  explicit CommandContext(const GlobalOptions& options);
  ~CommandContext();
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  const GlobalOptions& options() const { return options_; }
  const platform::Clock& clock() const { return clock_; }
  platform::SerialPorts& ports() { return *ports_; }
  // When the router's replies count as complete; every packet a command makes gets it.
  link::LinkTiming link_timing() const { return link_timing_; }
  // The port number to open: --port, or 1 when a device path stands for the port.
  int port_number() const;
  // A readable name of the port for messages.
  std::string port_label() const;
  // The port of that (backend) number as the command line names it.
  PortName NamePort(int number) const;
  // The same as the JSON shows it: {"path": ..., "number": ...}.
  nlohmann::ordered_json PortJson(int number) const;
  // The router's port is named or found: kExitOk. Otherwise the error is told (a usage error for
  // --port and --device together, no router found when discovery finds none) and its exit
  // status returned.
  int RequirePort();
  // The calibration archive: the simulated run's own, else the user's.
  std::filesystem::path ArchiveRoot() const;
  // The folder that keeps the update's backup and its saved copy between runs: the backup folder
  // of the work folder (<temp>/VeltoUpdate/backup), or the simulated run's own.
  std::filesystem::path BackupHome() const;
  // Creates the backup home, or accepts it, only as this user's own: a work folder or backup
  // folder that is a link, another user's or one others may write into is refused (exit 2, the
  // folder named with what to do), since a saved copy planted there would be written into the
  // next router. Called before any router is looked at; kExitOk when the home is ready.
  int RequireBackupHome();
  // The host's devices the options stand for: the device directory's, else the system's.
  std::unique_ptr<platform::HostDevices> MakeHostDevices() const;
  // Who else holds the router's port and what to do about it (empty when nobody is seen).
  std::string HolderAdvice() const;
  // Why the port cannot be opened, as the system says it, with what to do about it (the dialout
  // group or the udev rules for a permission error); empty when nothing is known.
  std::string OpenAdvice() const;
  // The exit status of a port that cannot be opened: no router found when its device is not
  // there at all, else a failure.
  int OpenFailureStatus() const;
  // For commands that change a router: false, with the routers present and where each is
  // plugged in, when several are present and neither --at nor a port names one. A command that
  // follows its router through restarts finds it again by its place, so with several routers a
  // port is enough only where the system says where it is plugged in.
  bool CheckOneRouter(std::string& problem,
                      RouterRestarts restarts = RouterRestarts::kFollowed) const;
  // Only one velto process talks to a router at a time (the locks live in the work folder's
  // locks folder and go with the process). The lock of the router on port `number`, by its place
  // where the system says it, else by its port: kExitOk once this run holds it, else the refusal
  // told (kExitBusy) with the process that holds it.
  int LockRouterOn(int number);
  // The locks of the router on port `number`, of the router plugged in at `location` and of the
  // router with that IMEI: the holder's note when another process has it; nothing once this run
  // holds it.
  std::optional<std::string> TryLockRouterOn(int number);
  std::optional<std::string> TryLockRouterAt(const std::string& location);
  std::optional<std::string> TryLockImei(const std::string& imei);
  // The refusal of a router another process holds (`router`: "at 1-1.3", "on port 12", or empty
  // where neither is known).
  int FailBusy(const std::string& router, const std::string& holder);
  // Who held the router of a port this run was refused to open (empty: none was).
  std::string RefusedBy() const;

  // Port discovery over MakeHostDevices() that keeps to --at's router when it is given.
  void KeepToRouterLocation(host::PortDiscovery& discovery) const;
  // The same as an error told (a usage error listing the routers); kExitOk when one is named or
  // present.
  int RequireOneRouter(RouterRestarts restarts = RouterRestarts::kFollowed);

  // A finished result: the human lines on standard output (not with --json), and the fields
  // into the command's result line.
  void Print(const nlohmann::ordered_json& result, const std::string& human);
  // One line of a command that reports as it goes (a change seen while watching): a JSON line
  // with --json (it carries its own kind), else the human text, on standard output.
  void Emit(const nlohmann::ordered_json& line, const std::string& human) const;
  // Adds fields to the command's result line without printing anything.
  void AddResult(const nlohmann::ordered_json& fields);
  // An error: "velto: <what>" on standard error, then each line of `advice` the same way; `what`
  // becomes the result line's error. Returns `exit_status`.
  int Fail(int exit_status, const std::string& what, const std::string& advice = {});
  // A note for the user on standard error ("velto: ..."), that does not end the command.
  void Note(const std::string& line) const;
  // The command's last line with --json: {"kind":"result","command":...,"ok":...,
  // "exit_code":...,"error":...} and the fields the command added.
  void PrintResultLine(int exit_status) const;

 private:
  GlobalOptions options_;
  int DiscoverPort() const;

  std::optional<std::string> TakeLock(const std::string& name);
  std::string LockNameOfPort(int number) const;

  platform::Clock clock_;
  std::unique_ptr<platform::SerialPorts> ports_;
  LockedSerialPorts* locked_ports_ = nullptr;  // ports_ itself
  std::mutex locks_mutex_;                     // the routers' threads open ports too
  std::unique_ptr<RouterLocks> locks_;         // made at the first lock
  mutable std::optional<int> discovered_;      // the port discovery found, looked for once
  link::LinkTiming link_timing_ = link::LinkTiming::kFast;
  nlohmann::ordered_json result_ = nlohmann::ordered_json::object();
  std::string error_;
};

// The build's version, git description, package version key and platform, and the --version
// flag that prints them.
std::string VersionText();
void AddVersionFlag(CLI::App& app);

// The result line alone, for a command line that never reached a command (a usage error).
void PrintResultLine(const std::string& command, int exit_status, const std::string& error,
                     const nlohmann::ordered_json& fields = nlohmann::ordered_json::object());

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
void RegisterResetCommand(CLI::App& app, CommandRunner& runner);
void RegisterUpdateCommands(CLI::App& app, CommandRunner& runner);
void RegisterWatchCommand(CLI::App& app, CommandRunner& runner);
void RegisterBackupsCommand(CLI::App& app, CommandRunner& runner);

}  // namespace velto::app
