// velto ports: what port discovery sees right now (each port with its number, name, role, driver
// or service and whoever else holds it; USB disks), and with --watch every change until
// interrupted, so a user sees the router leave USB and come back.
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>

#include "app/cli.h"
#include "host/port_discovery.h"

namespace velto::app {
namespace {

using nlohmann::ordered_json;

// Real milliseconds between looks while watching (a 1-second poll where the system sends no
// change events); the backends return sooner on a change.
constexpr std::uint32_t kWatchStepMs = 1000;

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void OnInterrupt(int) {
  g_interrupted = 1;
}

struct Snapshot {
  std::vector<host::DiscoveredPort> ports;
  std::vector<std::vector<platform::PortHolder>> holders;
  std::vector<platform::HostDisk> disks;
  bool ports_listed = false;
  bool disks_listed = false;
  int registry_port = 0;
  bool registry_found = false;
};

Snapshot Look(host::PortDiscovery& discovery) {
  Snapshot s;
  if (auto ports = discovery.Ports()) {
    s.ports_listed = true;
    s.ports = std::move(*ports);
    for (const auto& p : s.ports) s.holders.push_back(discovery.devices().Holders(p.host));
  }
  if (auto disks = discovery.Disks()) {
    s.disks_listed = true;
    s.disks = std::move(*disks);
  }
  s.registry_found = discovery.FindDiagPortInRegistry(s.registry_port);
  return s;
}

// The router's port: the first diagnostic or download port, as the engine would pick it.
const host::DiscoveredPort* RouterPort(const Snapshot& s) {
  for (const auto& p : s.ports) {
    if (p.number > 0 && host::IsDiagOrDownloadName(p.name)) return &p;
  }
  return nullptr;
}

ordered_json PortJson(const host::DiscoveredPort& p, const std::vector<platform::PortHolder>& h) {
  ordered_json j;
  j["number"] = p.number;
  j["name"] = p.name;
  j["role"] = host::PortRoleName(p.role);
  j["service"] = p.service;
  j["path"] = p.path;
  j["location"] = p.host.location;
  j["modem_manager"] = p.host.modem_manager_candidate;
  if (p.usb) {
    j["usb"] = {{"id", host::UsbIdText({p.usb->vendor, p.usb->product})},
                {"interface", p.usb->interface_number},
                {"driver", p.usb->driver},
                {"product", p.usb->product_name}};
  }
  ordered_json holders = ordered_json::array();
  for (const auto& x : h) holders.push_back({{"pid", x.pid}, {"name", x.name}});
  j["holders"] = holders;
  return j;
}

std::string PortLine(const host::DiscoveredPort& p) {
  std::ostringstream out;
  out << (p.number > 0 ? "COM" + std::to_string(p.number) : std::string("-")) << "  " << p.name
      << "  [" << host::PortRoleName(p.role);
  if (!p.service.empty()) out << ", " << p.service;
  out << "]";
  if (!p.detail.empty()) out << "  " << p.detail;
  if (!p.host.location.empty()) out << "  at " << p.host.location;
  return out.str();
}

std::string RouterSummary(const Snapshot& s) {
  if (const auto* p = RouterPort(s)) {
    return std::string("router: ") + (host::IsDiagName(p->name) ? "diagnostic" : "download") +
           " port COM" + std::to_string(p->number) + " (" + p->name + ")" +
           (p->host.location.empty() ? "" : " at " + p->host.location);
  }
  if (host::IsUsbDiskPresent(s.disks)) {
    return "router: no diagnostic or download port; a USB disk is present, which may be the "
           "router in storage mode";
  }
  return "router: not found (no diagnostic or download port and no USB disk is present)";
}

void Print(CommandContext& ctx, const Snapshot& s, const std::vector<std::string>& problems) {
  ordered_json j;
  j["kind"] = "ports";
  ordered_json ports = ordered_json::array();
  for (std::size_t i = 0; i < s.ports.size(); ++i)
    ports.push_back(PortJson(s.ports[i], s.holders[i]));
  j["ports"] = ports;
  ordered_json disks = ordered_json::array();
  for (const auto& d : s.disks) {
    disks.push_back({{"name", d.name}, {"path", d.path}, {"usb", host::IsUsbDiskName(d.name)}});
  }
  j["disks"] = disks;
  const auto* router = RouterPort(s);
  j["router_port"] = router ? router->number : 0;
  const auto routers = host::RoutersByLocation(s.ports);
  ordered_json located = ordered_json::array();
  for (const auto& r : routers) {
    ordered_json numbers = ordered_json::array();
    for (const auto* p : r.ports) numbers.push_back(p->number);
    located.push_back({{"location", r.location}, {"ports", numbers}});
  }
  j["routers"] = located;
  j["service_port"] = s.registry_found ? s.registry_port : 0;
  j["usb_disk"] = host::IsUsbDiskPresent(s.disks);
  j["problems"] = problems;

  std::ostringstream out;
  for (const auto& p : problems) out << "warning: " << p << '\n';
  if (!s.ports_listed) out << "ports: the system gives no list of serial ports\n";
  out << "ports: " << s.ports.size() << '\n';
  for (std::size_t i = 0; i < s.ports.size(); ++i) {
    out << "  " << PortLine(s.ports[i]) << '\n';
    const std::string advice = host::HolderAdvice(s.ports[i].name, s.holders[i]);
    if (!advice.empty()) out << "    " << advice << '\n';
    if (s.ports[i].host.modem_manager_candidate && s.ports[i].role != host::PortRole::kOther &&
        advice.empty()) {
      out << "    ModemManager may probe this port: install velto's udev rules (70-velto.rules) "
             "and replug the router\n";
    }
  }
  if (!s.disks_listed) out << "disks: the system gives no list of disks\n";
  out << "USB disks: " << s.disks.size() << '\n';
  for (const auto& d : s.disks)
    out << "  " << d.name << (d.path.empty() ? "" : "  " + d.path) << '\n';
  if (s.registry_found) out << "driver services name COM" << s.registry_port << '\n';
  out << RouterSummary(s) << '\n';
  if (routers.size() > 1) {
    out << routers.size() << " routers (choose one with --at LOCATION):\n";
    for (const auto& r : routers) {
      out << "  " << (r.location.empty() ? std::string("(location unknown)") : r.location) << ":";
      for (const auto* p : r.ports) out << " COM" << p->number;
      out << '\n';
    }
  }
  ctx.Print(j, out.str());
}

std::string Clock() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  std::ostringstream out;
  out << std::put_time(&tm, "%H:%M:%S");
  return out.str();
}

// Prints what came and went between two looks.
void PrintChanges(CommandContext& ctx, const Snapshot& before, const Snapshot& after) {
  std::map<std::string, const host::DiscoveredPort*> old_ports, new_ports;
  for (const auto& p : before.ports) old_ports[p.name + '\n' + p.path] = &p;
  for (const auto& p : after.ports) new_ports[p.name + '\n' + p.path] = &p;
  const auto report = [&](const char* event, const host::DiscoveredPort& p) {
    ordered_json j{{"kind", "port"}, {"event", event}};
    j["port"] = PortJson(p, {});
    ctx.Print(j, Clock() + (event[0] == 'a' ? " + " : " - ") + PortLine(p) + '\n');
  };
  for (const auto& [key, p] : old_ports) {
    if (!new_ports.count(key)) report("removed", *p);
  }
  for (const auto& [key, p] : new_ports) {
    if (!old_ports.count(key)) report("added", *p);
  }
  std::map<std::string, int> disks;
  for (const auto& d : before.disks) --disks[d.name];
  for (const auto& d : after.disks) ++disks[d.name];
  for (const auto& [name, change] : disks) {
    if (change == 0) continue;
    const char* event = change > 0 ? "added" : "removed";
    ctx.Print({{"kind", "disk"}, {"event", event}, {"name", name}},
              Clock() + (change > 0 ? " + disk " : " - disk ") + name + '\n');
  }
  const auto* was = RouterPort(before);
  const auto* is = RouterPort(after);
  if ((was ? was->number : 0) != (is ? is->number : 0)) {
    ctx.Print({{"kind", "router"}, {"port", is ? is->number : 0}},
              Clock() + ' ' + RouterSummary(after) + '\n');
  }
}

int RunPorts(CommandContext& ctx, bool watch) {
  auto devices = ctx.MakeHostDevices();
  std::vector<std::string> problems;
  host::PortDiscovery discovery(
      *devices, host::UsbDeviceTable::Load(host::UsbDeviceTable::DefaultFiles(), problems));
  Snapshot now = Look(discovery);
  Print(ctx, now, problems);
  if (!watch) return now.ports_listed || now.disks_listed ? kExitOk : kExitFailure;

  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  if (!ctx.options().json) std::cout << "watching for changes; Ctrl-C ends\n" << std::flush;
  while (!g_interrupted) {
    devices->WaitForChange(kWatchStepMs);
    if (g_interrupted) break;
    Snapshot next = Look(discovery);
    PrintChanges(ctx, now, next);
    now = std::move(next);
  }
  return kExitOk;
}

}  // namespace

void RegisterPortsCommand(CLI::App& app, CommandRunner& runner) {
  auto* ports = app.add_subcommand(
      "ports", "Show the serial ports and USB disks discovery sees, and which is the router's");
  auto watch = std::make_shared<bool>(false);
  ports->add_flag("--watch", *watch, "Follow changes until interrupted");
  ports->callback([&runner, watch] {
    runner = [watch](CommandContext& ctx) { return RunPorts(ctx, *watch); };
  });
}

}  // namespace velto::app
