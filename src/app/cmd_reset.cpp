// velto reset [--to normal|download]: restarts a router into its firmware or into its download
// mode without writing anything to it; the way back after `velto flash`, or into the download
// mode for a technician's own tools.
#include <memory>

#include "app/cli.h"
#include "app/engine_session.h"
#include "app/hint_texts.h"
#include "app/operation_setup.h"
#include "engine/router_waits.h"

namespace velto::app {
namespace {

// How long a router restarted from its firmware has to answer again, and how often it is asked.
constexpr std::uint32_t kComeBackMs = 75000;
constexpr std::uint32_t kAnswerPollMs = 200;

struct ResetOptions {
  std::string to = "normal";
};

int RunReset(CommandContext& ctx, const ResetOptions& options) {
  if (const int status = ctx.RequirePort(); status != kExitOk) return status;
  if (const int status = ctx.RequireOneRouter(); status != kExitOk) return status;
  std::string error;
  const auto package = CommandPackage(ctx, "", error);
  if (package.empty()) return ctx.Fail(kExitFailure, error);
  EngineSession session(ctx);
  engine::CDownloadService& engine = session.engine();
  OperationDiscovery discovery(ctx);
  engine.SetPortFinder(discovery.finder());
  // The package says how the router's boot loader talks and how it comes back on USB.
  ScratchFolder work("velto-reset-");
  if (!LoadPackageConfig(engine, package, work.path() / "backup", work, error)) {
    return ctx.Fail(kExitFailure, error);
  }

  engine::DownloadRequest request;
  request.channel = ctx.options().channel;
  request.port = ctx.port_number();
  std::string version;
  const bool present = engine.GetPhoneVersion(request.channel, request.port, version) == 0;
  nlohmann::ordered_json result;
  result["port"] = ctx.PortJson(request.port);
  if (!present) {
    session.renderer().Finish();
    ctx.AddResult(result);
    return ctx.Fail(kExitFailure, "no router answers on " + ctx.port_label(), ctx.OpenAdvice());
  }
  const auto& state = engine.Session(request.channel);
  const bool programmer = state.InProgrammerMode() != 0;
  const bool boot_loader = !programmer && state.InBootMode() != 0;
  const auto failed = [&](const std::string& what) {
    session.renderer().Finish();
    ctx.AddResult(result);
    return ctx.Fail(kExitFailure,
                    what + ": " +
                        FailureText(engine.LastFailure(request.channel),
                                    engine.packet(request.channel).LastError().empty()
                                        ? "the router gave no reason"
                                        : engine.packet(request.channel).LastError()));
  };

  if (options.to == "download") {
    if (programmer || boot_loader) {
      session.renderer().Finish();
      ctx.Print(result, std::string("The router is in its download mode already (") +
                            (programmer ? "flash programmer" : "boot loader") + ") on " +
                            ctx.port_label() + ".\n");
      return kExitOk;
    }
    if (!engine.SwitchToDownloadMode(request)) return failed("the router did not restart");
    session.renderer().Finish();
    result["port"] = ctx.PortJson(request.port);
    ctx.Print(result, "The router waits in its download mode on " +
                          ctx.NamePort(request.port).label + ".\n");
    return kExitOk;
  }

  if (boot_loader) {
    // Only the flash programmer restarts a router from its boot loader: it is loaded into the
    // router's memory, as for a flash, and nothing is written. A firmware that was never written
    // whole brings the router back into its download mode.
    engine.SetProgrammerFile("armprg.bin");
    const bool flash_state = engine.packet(request.channel).QueryA5State();
    if (!engine.EnterProgrammer(request, flash_state)) {
      return failed("the flash programmer that restarts the router could not be started");
    }
  }
  if (programmer || boot_loader) {
    if (!engine.ResetMobileSDP(request)) {
      return failed("the router did not come back in its firmware");
    }
  } else {
    if (!engine.ResetMobileDMP(request.channel)) return failed("the router did not restart");
    // Done once its firmware answers again, wherever it comes back.
    const std::uint64_t window = ctx.clock().Scaled(kComeBackMs);
    engine::AnnounceWait(engine, request.channel, "to come back", window);
    const engine::WaitBound bound(ctx.clock(), window);
    int port = 0;
    const bool back =
        engine::WaitForRouterPort(engine, request.channel, port, bound) &&
        bound.Until([&] { return engine.GetPhoneVersion(request.channel, port, version) == 0; },
                    kAnswerPollMs);
    if (!back) return failed("the router did not come back in its firmware");
    request.port = port;
  }
  session.renderer().Finish();
  result["port"] = ctx.PortJson(request.port);
  ctx.Print(result,
            "The router runs its firmware again on " + ctx.NamePort(request.port).label + ".\n");
  return kExitOk;
}

}  // namespace

void RegisterResetCommand(CLI::App& app, CommandRunner& runner) {
  auto options = std::make_shared<ResetOptions>();
  auto* reset = app.add_subcommand(
      "reset", "Restart the router into its firmware or its download mode (nothing is written)");
  reset->add_option("--to", options->to, "normal (its firmware, the default) or download")
      ->check(CLI::IsMember({"normal", "download"}));
  reset->callback([&runner, options] {
    runner = [options](CommandContext& ctx) { return RunReset(ctx, *options); };
  });
}

}  // namespace velto::app
