// velto info: probes the router through the engine and shows its state, its port, the version
// text and, in normal mode, what it says about itself.
#include <iostream>
#include <sstream>

#include "app/cli.h"
#include "app/engine_session.h"
#include "commands/packet.h"
#include "link/hex_text.h"

namespace velto::app {
namespace {

constexpr const char* kNoVersionCommand = "SW not support 0x39";

using link::Hex32;

// The state the probe left in the channel's flags, in words.
std::string ModeText(engine::CDownloadService& engine, int channel, bool present) {
  if (!present) return "no router";
  if (engine.Session(channel).InProgrammerMode() != 0) return "flash programmer";
  if (engine.Session(channel).InBootMode() != 0) {
    if (engine.config().sahara_programmer == 0) return "boot loader (DMSS)";
    return engine.Session(channel).SaharaImagePending() ? "boot loader (Sahara, image pending)"
                                                        : "boot loader (Sahara, memory debug)";
  }
  return "normal";
}

// The version texts by what the tool reads from them: the first is the version a person is
// shown, the ninth the key a package must fit; the others are shown by their slot.
std::string VersionSlotLabel(int slot) {
  if (slot == 0) return "firmware version (slot 1)";
  if (slot == kVersionSlots - 1) return "package key (slot " + std::to_string(kVersionSlots) + ")";
  return "version slot " + std::to_string(slot + 1);
}

struct InfoOptions {
  std::string loader = "dmss";
};

int RunInfo(CommandContext& ctx, const InfoOptions& info) {
  if (const int status = ctx.RequirePort(); status != kExitOk) return status;
  EngineSession session(ctx, /*json_events=*/false);
  engine::CDownloadService& engine = session.engine();
  engine.SetLoader(info.loader == "sahara" ? engine::Loader::kSahara : engine::Loader::kDmss);
  const int channel = ctx.options().channel;
  const int port = ctx.port_number();
  CPacket& packet = engine.packet(channel);

  nlohmann::ordered_json result;
  std::ostringstream human;
  nlohmann::ordered_json errors = nlohmann::json::array();
  result["port"] = ctx.PortJson(port);

  // The probe opens the port itself, once: a boot ROM's unasked hello must not be lost to a
  // second open.
  std::string version_text;
  const bool present = engine.GetPhoneVersion(channel, port, version_text) == 0 ||
                       engine.Session(channel).PhonePresent() != 0;
  if (!present && packet.IsPortOpen() == 0) {
    session.renderer().Finish();
    ctx.AddResult({{"mode", "no router"}, {"answered", false}});
    return ctx.Fail(ctx.OpenFailureStatus(), "cannot open " + ctx.port_label(), ctx.OpenAdvice());
  }
  const std::string mode = ModeText(engine, channel, present);
  result["mode"] = mode;
  human << "mode: " << mode << '\n' << "port: " << ctx.port_label() << '\n';
  if (present) {
    result["version_text"] = version_text;
    human << "version: " << version_text << '\n';
  } else {
    errors.push_back(packet.LastError());
  }

  if (present && mode == "normal") {
    std::uint32_t esn = 0;
    if (packet.GetEsn(esn)) {
      result["esn"] = Hex32(esn);
      human << "esn: " << Hex32(esn) << '\n';
    } else {
      errors.push_back(packet.LastError());
    }
    const std::string imei = engine.ReadImeiText(channel);
    if (!imei.empty()) {
      result["imei"] = imei;
      human << "imei: " << imei << '\n';
    } else {
      errors.push_back(packet.LastError());
    }
    const SoftwareVersions versions = engine.Session(channel).VersionRecord();
    if (versions[1] == kNoVersionCommand) {
      errors.push_back("the router's firmware does not answer the version request");
    } else {
      nlohmann::ordered_json list = nlohmann::json::array();
      for (int slot = 0; slot < kVersionSlots; ++slot) {
        list.push_back(versions[static_cast<std::size_t>(slot)]);
        human << VersionSlotLabel(slot) << ": " << versions[static_cast<std::size_t>(slot)] << '\n';
      }
      result["versions"] = list;
    }
  }

  result["answered"] = present;
  result["errors"] = errors;
  session.renderer().Finish();
  ctx.Print(result, human.str());
  for (const auto& e : errors) ctx.Note(e.get<std::string>());
  if (!present) {
    return ctx.Fail(kExitFailure, "the router did not answer on " + ctx.port_label(),
                    "velto ports shows whether it is plugged in and which port it uses");
  }
  // A router that left USB half-way through is no answer a script may take as complete. The port
  // stays open through the questions, and its device says whether it has gone.
  if (packet.DeviceGone()) {
    return ctx.Fail(kExitFailure, "the router left USB while it was being asked");
  }
  return kExitOk;
}

}  // namespace

void RegisterInfoCommand(CLI::App& app, CommandRunner& runner) {
  auto* info = app.add_subcommand(
      "info", "Probe the router: its state, port, version text, ESN, IMEI and software versions");
  auto options = std::make_shared<InfoOptions>();
  info->add_option("--loader", options->loader,
                   "The router's boot loader: dmss, or sahara for a Sahara boot ROM (its hello "
                   "is read without disturbing it)")
      ->check(CLI::IsMember({"dmss", "sahara"}));
  info->callback([&runner, options] {
    runner = [options](CommandContext& ctx) { return RunInfo(ctx, *options); };
  });
}

}  // namespace velto::app
