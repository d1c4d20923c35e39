// velto flash: the technician's access to the flashing sequence alone. It probes the router on
// its port, whatever state it is in, brings up the flash programmer and writes every image of the
// package's file list, showing each step; no calibration is backed up or restored around it.
#include <filesystem>
#include <iostream>

#include "app/cli.h"
#include "app/operation_setup.h"
#include "app/package_source.h"
#include "app/rewrite_confirm.h"
#include "app/step_renderer.h"
#include "config/download_config.h"
#include "engine/download_service.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;

struct FlashOptions {
  std::string loader;   // empty: the package's choice
  std::string package;  // empty: the default package
  bool yes = false;     // do not ask first
};

int FlashRouter(CommandContext& ctx, const FlashOptions& flash, RewriteStopRule& stop) {
  if (const int status = ctx.RequirePort(); status != kExitOk) return status;
  std::string problem;
  if (const int status = ctx.RequireOneRouter(); status != kExitOk) return status;
  RendererOptions render;
  render.json = ctx.options().json;
  render.verbose = ctx.options().verbose;
  render.terminal = !render.json && StderrIsTerminal();
  StepRenderer renderer(std::cout, std::cerr, render);

  engine::CDownloadService engine(ctx.ports(), ctx.clock());
  engine.SetSink(&renderer);
  OperationDiscovery discovery(ctx);
  engine.SetPortFinder(discovery.finder());
  if (!ctx.options().spc.empty()) {
    engine.packet(ctx.options().channel).SetServiceProgrammingCode(ctx.options().spc);
  }

  nlohmann::ordered_json summary;
  // The package's download.xml with the package folder written in, as the start-up prepares it,
  // in a private folder that is removed afterwards.
  const fs::path package = CommandPackage(ctx, flash.package, problem);
  ScratchFolder work("velto-flash-");
  std::error_code ec;
  if (work.ok()) fs::create_directories(work.path() / "backup", ec);
  if (package.empty() ||
      !LoadPackageConfig(engine, package, work.path() / "backup", work, problem)) {
    renderer.Finish();
    return ctx.Fail(kExitFailure, problem);
  }
  if (!flash.loader.empty()) {
    engine.SetLoader(flash.loader == "sahara" ? engine::Loader::kSahara : engine::Loader::kDmss);
  }
  // The download sets the programmer's name before every flash; so does this command.
  engine.SetProgrammerFile("armprg.bin");
  if (const int status = stop.Ask(
          flash.yes,
          "Write every image of " + CommandPackageLabel(ctx.options(), flash.package, package) +
              " to the router on " + ctx.port_label() + "? Its calibration is not backed up. ");
      status != kExitOk) {
    renderer.Finish();
    return status;
  }
  stop.Begin("flash");
  const auto& cfg = engine.config();
  renderer.SetStreamedBytes(cfg.total_image_bytes, 21, 91);

  const int channel = ctx.options().channel;
  engine::DownloadRequest request;
  request.channel = channel;
  request.port = ctx.port_number();
  request.mode = static_cast<std::int32_t>(engine::ActionMode::kDownload);
  std::string version;
  engine.GetPhoneVersion(channel, request.port, version);
  const bool present = engine.Session(channel).PhonePresent() != 0;
  const bool ok = present && engine.FlashChannel(request);

  summary["port"] = ctx.PortJson(request.port);
  summary["loader"] = cfg.sahara_programmer != 0 ? "sahara" : "dmss";
  const auto errors = renderer.errors();
  if (!errors.empty()) summary["errors"] = errors;
  renderer.Finish();
  if (ok) {
    ctx.Print(summary, "flashed " + std::to_string(cfg.file_list.size()) + " images on " +
                           ctx.NamePort(request.port).label +
                           "; the flash programmer is still running (velto reset starts them)\n");
    return kExitOk;
  }
  ctx.AddResult(summary);
  if (!present) {
    return ctx.Fail(kExitFailure, "no router answers on " + ctx.port_label(), ctx.OpenAdvice());
  }
  std::string why = "flashing failed";
  for (const auto& e : errors) why += (&e == &errors.front() ? ": " : "; ") + e;
  return ctx.Fail(kExitFailure, why);
}

int RunFlash(CommandContext& ctx, const FlashOptions& flash) {
  RewriteStopRule stop(ctx);
  return stop.End(FlashRouter(ctx, flash, stop));
}

}  // namespace

void RegisterFlashCommand(CLI::App& app, CommandRunner& runner) {
  auto options = std::make_shared<FlashOptions>();
  auto* flash = app.add_subcommand(
      "flash", "Bring up the flash programmer and write every image of the package (no backup)");
  flash
      ->add_option("--loader", options->loader,
                   "Boot-loader protocol of the router's boot ROM (default: the package's)")
      ->check(CLI::IsMember({"dmss", "sahara"}));
  flash
      ->add_option("--package", options->package,
                   "Package folder holding download.xml; the same as velto --package")
      ->check(CLI::ExistingDirectory);
  flash->add_flag("--yes,-y", options->yes, "Do not ask before writing");
  flash->callback([&runner, options] {
    runner = [options](CommandContext& ctx) { return RunFlash(ctx, *options); };
  });
}

}  // namespace velto::app
