// velto info: what the router on a port says about itself.
#include <iomanip>
#include <iostream>
#include <sstream>

#include "app/cli.h"
#include "app/technician.h"
#include "link/packet.h"

namespace velto::app {
namespace {

std::string Hex32(std::uint32_t v) {
  std::ostringstream out;
  out << "0x" << std::hex << std::uppercase << std::setw(8) << std::setfill('0') << v;
  return out.str();
}

int RunInfo(CommandContext& ctx) {
  CPacket packet(ctx.ports(), ctx.clock());
  if (!PrepareRouterPort(ctx, packet, "info")) return kExitUsage;

  nlohmann::ordered_json result;
  std::ostringstream human;
  result["port"] = ctx.port_label();
  if (!packet.OpenPort(ctx.port_number())) {
    const std::string error = "cannot open " + ctx.port_label();
    result["answered"] = false;
    result["errors"] = {error};
    ctx.Print(result, error + "\n");
    return kExitFailure;
  }

  nlohmann::ordered_json errors = nlohmann::json::array();
  bool answered = packet.GetDiagStatus();
  if (!answered) errors.push_back(packet.LastError());

  std::uint32_t esn = 0;
  if (packet.GetEsn(esn)) {
    answered = true;
    result["esn"] = Hex32(esn);
    human << "esn: " << Hex32(esn) << '\n';
  } else {
    errors.push_back(packet.LastError());
  }

  std::string imei;
  if (packet.ReadImei(imei)) {
    answered = true;
    result["imei"] = imei;
    human << "imei: " << imei << '\n';
  } else {
    errors.push_back(packet.LastError());
  }

  SoftwareVersions versions;
  if (packet.GetSoftwareVersions(versions)) {
    answered = true;
    nlohmann::ordered_json list = nlohmann::json::array();
    for (int slot = 0; slot < kVersionSlots; ++slot) {
      list.push_back(versions[slot]);
      human << "version " << slot + 1 << ": " << versions[slot] << '\n';
    }
    result["versions"] = list;
  } else {
    errors.push_back(packet.LastError());
  }

  for (const auto& e : errors) human << "error: " << e.get<std::string>() << '\n';
  result["answered"] = answered;
  result["errors"] = errors;
  if (!answered) human << "the router did not answer on " << ctx.port_label() << '\n';
  ctx.Print(result, human.str());
  return answered ? kExitOk : kExitFailure;
}

}  // namespace

void RegisterInfoCommand(CLI::App& app, CommandRunner& runner) {
  auto* info = app.add_subcommand("info", "Show the router's ESN, IMEI and software versions");
  info->callback([&runner] { runner = RunInfo; });
}

}  // namespace velto::app
