/*
 * Builds the context every command runs with. It chooses the link timing, then picks the
 * serial-port backend from --device, --device-dir (or VELTO_DEVICE_DIR) or system discovery. That
 * backend is wrapped in LockedSerialPorts, so opening a port first takes that router's lock. Lock
 * names use where the router is plugged in when discovery knows it, else the port's path. A
 * RouterLocks made at the first lock under a mutex keeps them. The other methods resolve and name
 * ports and advise on open failures. Results accumulate through Print and AddResult, Fail records
 * the error, and PrintResultLine writes the final JSON line.
 */
#include "app/cli.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/locked_serial_ports.h"
#include "app/router_lock.h"
#include "host/port_discovery.h"
#include "host/work_folder.h"
#include "platform/devdir/devdir_host_devices.h"
#include "platform/devdir/device_dir.h"
#include "platform/discovered_ports.h"
#include "platform/private_folder.h"
#include "platform/process_alive.h"
#include "platform/temp_folder.h"
#include "update/saved_backup.h"

namespace velto::app {

link::LinkTiming ChooseLinkTiming(const std::string& option, const char* environment,
                                  std::string& problem) {
  // An unparsable --link-timing quietly becomes fast; only a bad environment value is reported in
  // problem.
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
    // The environment's device directory is used only when neither --device nor --device-dir was
    // given.
    if (const char* env = std::getenv("VELTO_DEVICE_DIR"); env && *env) options_.device_dir = env;
  }
  // With both --device and --device-dir set, the fixed path wins.
  if (!options_.device_dir.empty() && options_.device.empty()) {
    ports_ = platform::devdir::MakeDeviceDirSerialPorts(options_.device_dir);
  } else if (!options_.device.empty()) {
    ports_ = platform::MakeFixedPathSerialPorts(options_.device);
  } else {
    // The numbers the system's discovery gives are the numbers these ports open.
    ports_ = platform::MakeDiscoveredSerialPorts();
  }
  // Every port open goes through TakeLock with the port's lock name; the raw pointer is taken
  // before ownership moves into ports_, so RefusedBy can still reach the wrapper.
  auto locked = std::make_unique<LockedSerialPorts>(
      std::move(ports_), [this](int number) { return TakeLock(LockNameOfPort(number)); });
  locked_ports_ = locked.get();
  ports_ = std::move(locked);
}

CommandContext::~CommandContext() = default;

std::string CommandContext::LockNameOfPort(int number) const {
  const std::string world = RouterLockWorld(options_.device_dir);
  // With --device the lock is named by that path. Otherwise the built-in table's discovery is
  // searched for the number, preferring the plug-in location over the path.
  if (!options_.device.empty()) return PortLockName(world, options_.device);
  auto devices = MakeHostDevices();
  host::PortDiscovery discovery(*devices, host::UsbDeviceTable::BuiltIn());
  if (const auto ports = discovery.Ports()) {
    for (const auto& p : *ports) {
      if (p.number != number) continue;
      if (!p.host.location.empty()) return PlaceLockName(world, p.host.location);
      if (!p.path.empty()) return PortLockName(world, p.path);
    }
  }
  // Used when discovery fails or has no port of that number.
  return PortLockName(world, "port " + std::to_string(number));
}

std::optional<std::string> CommandContext::TakeLock(const std::string& name) {
  // Router threads can open ports at once, and the mutex also guards the lazy creation of locks_.
  const std::lock_guard<std::mutex> hold(locks_mutex_);
  if (!locks_) {
    // Without a usable locks folder only the ports' own locks hold: the command still runs.
    std::string error;
    std::filesystem::path folder;
    // The folder is chosen once: a "locks" folder beside the given work root, else inside the
    // temporary work folder. It is left empty when it cannot be made private.
    if (!options_.work_root.empty()) {
      folder = std::filesystem::path(options_.work_root).parent_path() / "locks";
    } else if (const auto temp = platform::TemporaryFolder(error); !temp.empty()) {
      const auto work = host::MakeWorkFolder(temp, error);
      if (!work.empty()) folder = work / "locks";
    }
    if (!folder.empty() && !platform::MakePrivateFolder(folder, error)) folder.clear();
    // The note names this command and process ID; it is what FailBusy shows to another process
    // refused the lock.
    const std::string note = "velto " + options_.command + " (process " +
                             std::to_string(platform::CurrentProcessId()) + ")";
    locks_ = std::make_unique<RouterLocks>(folder, note);
  }
  return locks_->Take(name);
}

std::optional<std::string> CommandContext::TryLockRouterOn(int number) {
  return TakeLock(LockNameOfPort(number));
}

int CommandContext::LockRouterOn(int number) {
  if (const auto holder = TryLockRouterOn(number)) {
    // Example: on port 12 this tells "the router on port 12 is in use by <note>" and returns
    // kExitBusy.
    return FailBusy("on " + NamePort(number).label, *holder);
  }
  return kExitOk;
}

std::optional<std::string> CommandContext::TryLockRouterAt(const std::string& location) {
  return TakeLock(PlaceLockName(RouterLockWorld(options_.device_dir), location));
}

std::optional<std::string> CommandContext::TryLockImei(const std::string& imei) {
  // An empty IMEI takes no lock and is never refused.
  if (imei.empty()) return std::nullopt;
  return TakeLock(ImeiLockName(RouterLockWorld(options_.device_dir), imei));
}

int CommandContext::FailBusy(const std::string& router, const std::string& holder) {
  return Fail(kExitBusy,
              "the router " + (router.empty() ? "" : router + " ") + "is in use by " + holder,
              "only one velto command talks to a router at a time: wait until that one ends");
}

std::string CommandContext::RefusedBy() const {
  return locked_ports_->RefusedBy();
}

std::filesystem::path CommandContext::ArchiveRoot() const {
  if (!options_.archive_root.empty()) return options_.archive_root;
  return update::DefaultArchiveRoot();
}

std::filesystem::path CommandContext::BackupHome() const {
  if (!options_.work_root.empty()) return std::filesystem::path(options_.work_root);
  // RequireBackupHome has judged the temporary folder by then.
  std::string ignored;
  return host::WorkFolderPath(platform::TemporaryFolder(ignored)) / host::kBackupFolderName;
}

int CommandContext::RequireBackupHome() {
  std::string error;
  bool ready = false;
  if (!options_.work_root.empty()) {
    ready = platform::MakePrivateFolder(options_.work_root, error);
  } else {
    const std::filesystem::path temp = platform::TemporaryFolder(error);
    if (!temp.empty()) {
      // MakeBackupFolder returns an empty path on failure, and error then holds the reason.
      ready = !host::MakeBackupFolder(temp, error).empty();
    }
  }
  return ready ? kExitOk : Fail(kExitFailure, "the work folder cannot be used: " + error);
}

std::unique_ptr<platform::HostDevices> CommandContext::MakeHostDevices() const {
  if (!options_.device_dir.empty()) {
    return platform::devdir::MakeDeviceDirHostDevices(options_.device_dir);
  }
  return platform::MakeSystemHostDevices();
}

int CommandContext::DiscoverPort() const {
  auto devices = MakeHostDevices();
  // Unlike the lock and advice lookups, which use the built-in table, this one loads the default
  // table and keeps to --at's router. Zero means no port was found.
  host::PortDiscovery discovery(*devices, host::UsbDeviceTable::LoadDefault());
  KeepToRouterLocation(discovery);
  int port = 0;
  return discovery.FindDiagOrDownloadPort(port) ? port : 0;
}

std::string CommandContext::HolderAdvice() const {
  // A fixed device path has no discovered holders to report.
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
  // With --device the number is --port, else 1. Under a device directory without --at, it is
  // --port, else that directory's own search.
  if (!options_.device.empty()) return options_.port >= 0 ? options_.port : 1;
  if (!options_.device_dir.empty() && options_.at.empty()) {
    return options_.port >= 0 ? options_.port
                              : platform::devdir::FindDiagOrDownloadPort(options_.device_dir);
  }
  // A --port number is translated into discovery's numbering; with no --port, discovery runs once
  // and is cached in discovered_, even a 0 for none.
  if (options_.port >= 0) return platform::DiscoveredNumberOfPortOption(options_.port);
  if (!discovered_) discovered_ = DiscoverPort();
  return *discovered_;
}

PortName CommandContext::NamePort(int number) const {
  PortName name;
  name.number = number;
  if (!options_.device.empty()) {
    name.path = name.label = options_.device;
    return name;
  }
  if (!options_.device_dir.empty()) {
    // The device directory's ports are numbered by their names; the device behind the entry is
    // what a person would open.
    for (const auto& p : platform::devdir::ListPorts(options_.device_dir)) {
      // Ports with no matching entry keep an empty path and a label without one.
      if (p.number == number) name.path = p.target;
    }
#ifdef _WIN32
    name.label = "COM" + std::to_string(number);
#else
    name.label = "port " + std::to_string(number);
    if (!name.path.empty()) name.label += " (" + name.path + ")";
#endif
    return name;
  }
  // The number shown is the one the user would pass back to --port.
  name.number = platform::PortOptionOfDiscoveredNumber(number);
  name.label = platform::DiscoveredPortLabel(number);
#ifndef _WIN32
  // A path is recorded only when the label itself is a /dev path.
  if (name.label.rfind("/dev/", 0) == 0) name.path = name.label;
#endif
  return name;
}

nlohmann::ordered_json CommandContext::PortJson(int number) const {
  const PortName name = NamePort(number);
  nlohmann::ordered_json j;
  j["path"] = name.path;
  j["number"] = name.number;
  return j;
}

std::string CommandContext::port_label() const {
  const int number = port_number();
  // When a given --port resolves to no port, the label repeats the user's own number.
  if (number <= 0 && options_.port >= 0) return "port " + std::to_string(options_.port);
  return NamePort(number).label;
}

int CommandContext::RequirePort() {
  // Counts how many of --port and --device were given; giving both is a usage error.
  const int given = (options_.port >= 0 ? 1 : 0) + (options_.device.empty() ? 0 : 1);
  if (given > 1) return Fail(kExitUsage, "give either --port or --device, not both");
  if (given == 1) {
    // Under a device directory the --port number is taken as is, so only discovered numbering can
    // name no port.
    if (options_.port >= 0 && options_.device_dir.empty() && port_number() <= 0) {
      return Fail(kExitUsage, "--port " + std::to_string(options_.port) + " names no serial port",
                  "give N of /dev/ttyUSB<N>, or the device's path with --device");
    }
    return LockRouterOn(port_number());
  }
  // With neither given, a discovered port is locked; otherwise the failure message depends on --at
  // and the device directory.
  if (port_number() > 0) return LockRouterOn(port_number());
  if (!options_.at.empty()) {
    return Fail(
        kExitNoRouter,
        "no router at " + options_.at + ": no diagnostic or download port is plugged in there",
        "velto ports shows where each port is");
  }
  if (!options_.device_dir.empty()) {
    return Fail(kExitNoRouter,
                "no router found: no diagnostic or download port in the device directory " +
                    options_.device_dir);
  }
  return Fail(kExitNoRouter, "no router found: no diagnostic or download port is present",
              "velto ports shows what is plugged in; name the router's port with --port N or "
              "--device PATH");
}

std::string CommandContext::OpenAdvice() const {
  const PortName name = NamePort(port_number());
  // Nothing is known without a path, as for a discovered port with no /dev label.
  if (name.path.empty()) return {};
  const std::string problem = platform::SerialPathProblem(name.path);
  if (problem.empty()) return HolderAdvice();
  std::string advice = name.path + ": " + problem;
#ifndef _WIN32
  // Matches by comparing text, so these hints appear only when SerialPathProblem returns exactly
  // strerror's wording.
  if (problem == std::strerror(EACCES)) {
    advice +=
        "\nonly members of the dialout group may open serial ports: \"sudo usermod -aG dialout "
        "$USER\" and log in again, or install velto's udev rules (70-velto.rules), which give "
        "the logged-in user the router's ports";
  } else if (problem == std::strerror(ENOENT)) {
    advice += "\nthe router may have left USB or come back under another name: see velto ports";
  }
#endif
  return advice;
}

int CommandContext::OpenFailureStatus() const {
  const PortName name = NamePort(port_number());
  // A missing device file means the router left, so this reports no router rather than a general
  // failure.
  if (!name.path.empty() && platform::SerialPathProblem(name.path) == std::strerror(ENOENT)) {
    return kExitNoRouter;
  }
  return kExitFailure;
}

void CommandContext::Print(const nlohmann::ordered_json& result, const std::string& human) {
  // The fields are recorded even in human mode, so only the text is skipped with --json.
  AddResult(result);
  if (!options_.json) {
    std::cout << human;
    std::cout.flush();
  }
}

void CommandContext::Emit(const nlohmann::ordered_json& line, const std::string& human) const {
  if (options_.json) {
    std::cout << line.dump() << '\n';
  } else {
    std::cout << human;
  }
  // Flushed after each line so a watching reader sees changes at once.
  std::cout.flush();
}

void CommandContext::AddResult(const nlohmann::ordered_json& fields) {
  // A later field replaces an earlier one of the same key.
  for (const auto& [key, value] : fields.items()) result_[key] = value;
}

int CommandContext::Fail(int exit_status, const std::string& what, const std::string& advice) {
  // error_ is overwritten by each call, so the last failure is the one the result line reports.
  error_ = what;
  Note(what);
  std::size_t start = 0;
  // Each newline-separated line of the advice becomes its own note, and empty lines are skipped:
  // "a\n\nb" gives "a" then "b".
  while (start < advice.size()) {
    const auto end = std::min(advice.find('\n', start), advice.size());
    if (end > start) Note(advice.substr(start, end - start));
    start = end + 1;
  }
  return exit_status;
}

void CommandContext::Note(const std::string& line) const {
  std::cerr << "velto: " << line << '\n';
  std::cerr.flush();
}

void CommandContext::PrintResultLine(int exit_status) const {
  // Human mode prints no result line.
  if (!options_.json) return;
  app::PrintResultLine(options_.command, exit_status, error_, result_);
}

void PrintResultLine(const std::string& command, int exit_status, const std::string& error,
                     const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json line;
  line["kind"] = "result";
  line["command"] = command;
  line["ok"] = exit_status == kExitOk;
  line["exit_code"] = exit_status;
  std::string why = error;
  // The recorded error wins; otherwise a string "error" field supplies it, and with neither the
  // JSON error is null.
  if (why.empty() && fields.contains("error") && fields["error"].is_string()) {
    why = fields["error"].get<std::string>();
  }
  line["error"] = why.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(why);
  for (const auto& [key, value] : fields.items()) {
    // The command's fields cannot overwrite kind, command, ok, exit_code or error, which are
    // already set.
    if (!line.contains(key)) line[key] = value;
  }
  std::cout << line.dump() << '\n';
  std::cout.flush();
}

}  // namespace velto::app
