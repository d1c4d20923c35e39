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
#include "app/interrupt.h"
#include "host/port_discovery.h"

namespace velto::app {
namespace {

using nlohmann::ordered_json;

// Real milliseconds between looks while watching (a 1-second poll where the system sends no
// change events); the backends return sooner on a change.
constexpr std::uint32_t kWatchStepMs = 1000;

struct Snapshot {
  std::vector<host::DiscoveredPort> ports;
  // Entry i holds the holders of ports[i]. Look pushes one entry per port in port order, and Print
  // indexes both vectors with the same i, so the two must stay the same length.
  std::vector<std::vector<platform::PortHolder>> holders;
  std::vector<platform::HostDisk> disks;
  // Set only when discovery returned a list, so an empty list can be told from no list at all.
  // Without --watch, RunPorts fails only when neither flag is set.
  bool ports_listed = false;
  bool disks_listed = false;
  // Filled by FindDiagPortInRegistry and read only when registry_found is true.
  int registry_port = 0;
  bool registry_found = false;
};

// When Ports() gives nothing, ports and holders both stay empty and ports_listed stays false, so
// the two vectors never fall out of step.
Snapshot Look(host::PortDiscovery& discovery) {
  Snapshot s;
  if (auto ports = discovery.Ports()) {
    s.ports_listed = true;
    s.ports = std::move(*ports);
    // One Holders call per port, in discovery order, so each port's holders land at its own index.
    for (const auto& p : s.ports) s.holders.push_back(discovery.devices().Holders(p.host));
  }
  if (auto disks = discovery.Disks()) {
    s.disks_listed = true;
    s.disks = std::move(*disks);
  }
  // registry_port is passed by reference; its value counts only when the call returns true.
  s.registry_found = discovery.FindDiagPortInRegistry(s.registry_port);
  return s;
}

// The router's port: the first diagnostic or download port, as the engine would pick it; none
// when several routers are plugged in, where that pick names no router in particular.
const host::DiscoveredPort* RouterPort(const Snapshot& s) {
  // RoutersByLocation is asked anew on every call. A result of 0 or 1 locations falls through to
  // the scan below.
  if (host::RoutersByLocation(s.ports).size() > 1) return nullptr;
  for (const auto& p : s.ports) {
    // A port whose number is not positive is shown by its path elsewhere and is never picked. The
    // first match in discovery order wins.
    if (p.number > 0 && host::IsDiagOrDownloadName(p.name)) return &p;
  }
  return nullptr;
}

// The port's name without the "(COMn)" the discovery rules read: on Linux that number is no name
// a user knows.
std::string ShownName(const host::DiscoveredPort& p) {
#ifdef _WIN32
  return p.name;
#else
  // rfind cuts at the last " (COM", and only when the name also ends in ')'. For example, "Diag
  // Port (COM3)" becomes "Diag Port", while "Diag Port (COM3" is kept whole.
  const auto open = p.name.rfind(" (COM");
  return open != std::string::npos && p.name.back() == ')' ? p.name.substr(0, open) : p.name;
#endif
}

ordered_json PortJson(const CommandContext& ctx, const host::DiscoveredPort& p,
                      const std::vector<platform::PortHolder>& h) {
  ordered_json j;
  // The number, label and path come from the command's own port naming, not from discovery.
  const PortName name = ctx.NamePort(p.number);
  j["number"] = name.number;
  j["label"] = name.label;
  j["name"] = ShownName(p);
  j["role"] = host::PortRoleName(p.role);
  j["service"] = p.service;
  // The path from NamePort wins; the discovered path is used only when NamePort gives none.
  j["path"] = name.path.empty() ? p.path : name.path;
  j["location"] = p.host.location;
  j["modem_manager"] = p.host.modem_manager_candidate;
  if (p.usb) {
    j["usb"] = {{"id", host::UsbIdText({p.usb->vendor, p.usb->product})},
                {"interface", p.usb->interface_number},
                {"driver", p.usb->driver},
                {"product", p.usb->product_name}};
  }
  // Always an array, empty when no process holds the port, so every entry has the same shape;
  // PrintChanges passes an empty list.
  ordered_json holders = ordered_json::array();
  for (const auto& x : h) holders.push_back({{"pid", x.pid}, {"name", x.name}});
  j["holders"] = holders;
  return j;
}

std::string PortLine(const CommandContext& ctx, const host::DiscoveredPort& p) {
  std::ostringstream out;
  // A numbered port is shown by its label and any other by its path. For example: label, two
  // spaces, shown name, then "[role, service]", any detail, and "at LOCATION" when known.
  out << (p.number > 0 ? ctx.NamePort(p.number).label : p.path) << "  " << ShownName(p) << "  ["
      << host::PortRoleName(p.role);
  if (!p.service.empty()) out << ", " << p.service;
  out << "]";
  if (!p.detail.empty()) out << "  " << p.detail;
  if (!p.host.location.empty()) out << "  at " << p.host.location;
  return out.str();
}

std::string RouterSummary(const CommandContext& ctx, const Snapshot& s) {
  // Checked before RouterPort, which gives no port in this case anyway, so the line can give the
  // count. For example, three locations give "router: 3 routers are plugged in...".
  if (const auto count = host::RoutersByLocation(s.ports).size(); count > 1) {
    return "router: " + std::to_string(count) +
           " routers are plugged in (below); a command that changes one needs it named";
  }
  if (const auto* p = RouterPort(s)) {
    return "router: " + ctx.NamePort(p->number).label + ", its " +
           (host::IsDiagName(p->name) ? "diagnostic" : "download") + " port (" + ShownName(*p) +
           ")" + (p->host.location.empty() ? "" : " at " + p->host.location);
  }
  if (host::IsUsbDiskPresent(s.disks)) {
    return "router: no diagnostic or download port; a USB disk is present, which may be the "
           "router in storage mode";
  }
  return "router: not found (no diagnostic or download port and no USB disk is present)";
}

// The whole picture: the command's result, or while watching the first of its lines.
void Print(CommandContext& ctx, const Snapshot& s, const std::vector<std::string>& problems,
           bool watching) {
  ordered_json j;
  j["kind"] = "ports";
  ordered_json ports = ordered_json::array();
  // s.holders[i] relies on Look having filled one holders entry per port, in order.
  for (std::size_t i = 0; i < s.ports.size(); ++i)
    ports.push_back(PortJson(ctx, s.ports[i], s.holders[i]));
  j["ports"] = ports;
  ordered_json disks = ordered_json::array();
  for (const auto& d : s.disks) {
    disks.push_back({{"name", d.name}, {"path", d.path}, {"usb", host::IsUsbDiskName(d.name)}});
  }
  j["disks"] = disks;
  const auto* router = RouterPort(s);
  // JSON null when RouterPort gives none, as it does with several routers plugged in.
  j["router_port"] = router ? ctx.PortJson(router->number) : ordered_json();
  const auto routers = host::RoutersByLocation(s.ports);
  ordered_json located = ordered_json::array();
  for (const auto& r : routers) {
    ordered_json numbers = ordered_json::array();
    for (const auto* p : r.ports) numbers.push_back(ctx.PortJson(p->number));
    located.push_back({{"location", r.location}, {"ports", numbers}});
  }
  j["routers"] = located;
  j["service_port"] = s.registry_found ? ctx.PortJson(s.registry_port) : ordered_json();
  j["usb_disk"] = host::IsUsbDiskPresent(s.disks);
  j["problems"] = problems;

  std::ostringstream out;
  for (const auto& p : problems) out << "warning: " << p << '\n';
  // Said before the count, so a count of 0 from a system with no list is not read as an empty
  // list.
  if (!s.ports_listed) out << "ports: the system gives no list of serial ports\n";
  out << "ports: " << s.ports.size() << '\n';
  for (std::size_t i = 0; i < s.ports.size(); ++i) {
    out << "  " << PortLine(ctx, s.ports[i]) << '\n';
    const std::string advice =
        host::HolderAdvice(ctx.NamePort(s.ports[i].number).label, s.holders[i]);
    if (!advice.empty()) out << "    " << advice << '\n';
    // The ModemManager hint shows only for a candidate port whose role is not kOther and that got
    // no holder advice, so a port gets at most one hint line.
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
#ifdef _WIN32
  // On Windows the registry's COM number is printed as it stands; elsewhere it is shown by its
  // label.
  if (s.registry_found) out << "driver services name COM" << s.registry_port << '\n';
#else
  if (s.registry_found) {
    out << "the router's driver serves " << ctx.NamePort(s.registry_port).label << '\n';
  }
#endif
  out << RouterSummary(ctx, s) << '\n';
  if (routers.size() > 1) {
    // The --at hint appears only when at least one router has a known location. For example, with
    // two routers of which one is unplaced, 1 < 2, so both the hint and the note below appear.
    const std::size_t unplaced = host::UnplacedRouters(routers);
    out << routers.size() << " routers"
        << (unplaced < routers.size() ? " (choose one with --at LOCATION)" : "") << ":\n";
    for (const auto& r : routers) {
      out << "  " << (r.location.empty() ? std::string("(location unknown)") : r.location) << ":";
      for (const auto* p : r.ports) out << ' ' << ctx.NamePort(p->number).label;
      out << '\n';
    }
    if (unplaced > 0) {
      out << "  where the location is unknown, --port N names the router for the commands that "
             "keep to its port (backup, restore, nv, efs); update, flash, download and repair "
             "find it again after its restarts only when the other routers are unplugged\n";
    }
  }
  if (watching) {
    // While watching, the first picture goes out through Emit, the same call PrintChanges uses for
    // every later line.
    ctx.Emit(j, out.str());
  } else {
    ctx.Print(j, out.str());
  }
}

std::string Clock() {
  // localtime_s and localtime_r fill the local tm instead of a shared static buffer.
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
  // A port is keyed by name plus path. A port whose name or path changes shows as one removal and
  // one addition, and ports with equal keys count once.
  for (const auto& p : before.ports) old_ports[p.name + '\n' + p.path] = &p;
  for (const auto& p : after.ports) new_ports[p.name + '\n' + p.path] = &p;
  // Only "added" starts with 'a', so added ports get " + " and removed ones " - ".
  const auto report = [&](const char* event, const host::DiscoveredPort& p) {
    ordered_json j{{"kind", "port"}, {"event", event}};
    // Holders are passed empty, so change entries carry an empty holders array.
    j["port"] = PortJson(ctx, p, {});
    ctx.Emit(j, Clock() + (event[0] == 'a' ? " + " : " - ") + PortLine(ctx, p) + '\n');
  };
  // Removals go out before additions, each in key order.
  for (const auto& [key, p] : old_ports) {
    if (!new_ports.count(key)) report("removed", *p);
  }
  for (const auto& [key, p] : new_ports) {
    if (!old_ports.count(key)) report("added", *p);
  }
  std::map<std::string, int> disks;
  // Disks are counted by name: each one before subtracts 1 and each one after adds 1. For example,
  // one "sdb" before and two after give +1, so one "added" event; a name whose net change is 0
  // reports nothing.
  for (const auto& d : before.disks) --disks[d.name];
  for (const auto& d : after.disks) ++disks[d.name];
  for (const auto& [name, change] : disks) {
    if (change == 0) continue;
    const char* event = change > 0 ? "added" : "removed";
    ctx.Emit({{"kind", "disk"}, {"event", event}, {"name", name}},
             Clock() + (change > 0 ? " + disk " : " - disk ") + name + '\n');
  }
  const auto* was = RouterPort(before);
  const auto* is = RouterPort(after);
  // Only the port number is compared, with 0 standing for no router port. For example, 5 to 0 when
  // the router leaves USB emits the summary of the new look, and a router staying on the same
  // number emits nothing.
  if ((was ? was->number : 0) != (is ? is->number : 0)) {
    ctx.Emit({{"kind", "router"}, {"port", is ? ctx.PortJson(is->number) : ordered_json()}},
             Clock() + ' ' + RouterSummary(ctx, after) + '\n');
  }
}

int RunPorts(CommandContext& ctx, bool watch) {
  auto devices = ctx.MakeHostDevices();
  std::vector<std::string> problems;
  // Problems from loading the USB device table are gathered here and printed as warnings.
  host::PortDiscovery discovery(
      *devices, host::UsbDeviceTable::Load(host::UsbDeviceTable::DefaultFiles(), problems));
  Snapshot now = Look(discovery);
  Print(ctx, now, problems, watch);
  // Success needs only one of the two lists to exist, even if it is empty.
  if (!watch) return now.ports_listed || now.disks_listed ? kExitOk : kExitFailure;

  // Signal handling is installed only for watching; SIGINT or SIGTERM sets the flag.
  InterruptGuard interrupt({SIGINT, SIGTERM});
  const std::atomic<bool>& interrupted = interrupt.flag();
  ctx.Note("watching for changes; Ctrl-C ends");
  while (!interrupted) {
    // Each wait lasts at most kWatchStepMs, so the flag is checked at least once a step.
    devices->WaitForChange(kWatchStepMs);
    // Checked again after the wait, so an interrupt during it ends the loop without one more look.
    if (interrupted) break;
    Snapshot next = Look(discovery);
    PrintChanges(ctx, now, next);
    // The new look becomes the base that the next look is compared with.
    now = std::move(next);
  }
  return kExitOk;
}

}  // namespace

void RegisterPortsCommand(CLI::App& app, CommandRunner& runner) {
  auto* ports = app.add_subcommand(
      "ports", "Show the serial ports and USB disks discovery sees, and which is the router's");
  // Held by shared_ptr, so the flag's target outlives this function. The callback copies the
  // pointer, and RunPorts reads the value only when the runner runs, after parsing.
  auto watch = std::make_shared<bool>(false);
  ports->add_flag("--watch", *watch, "Follow changes until interrupted");
  ports->callback([&runner, watch] {
    runner = [watch](CommandContext& ctx) { return RunPorts(ctx, *watch); };
  });
}

}  // namespace velto::app
