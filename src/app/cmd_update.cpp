// velto update [--all]: the command's options; the run itself is app/router_updates.cpp.
#include <memory>

#include "app/cli.h"
#include "app/interrupt.h"
#include "app/router_updates.h"

namespace velto::app {

void RegisterUpdateCommands(CLI::App& app, CommandRunner& runner) {
  auto options = std::make_shared<UpdateOptions>();
  auto* update = app.add_subcommand(
      "update",
      "Find the router, back up its calibration, write the package into it and restore the "
      "calibration");
  update->add_flag("--yes,-y", options->yes, "Do not ask before updating");
  // Once the word a router in its download mode needed before its repair; it needs none now
  // (the only calibration that could be its goes back, and never one of several). Still taken,
  // so that scripts which pass it keep working.
  update->add_flag("--force", options->force)->group("");
  update->add_flag("--all", options->all,
                   "Update every router plugged in (up to eight) side by side, each at its own "
                   "place; routers plugged in after the start are not taken");
  update->add_option("--package", options->package,
                     "Package folder holding download.xml; the same as velto --package");
  update
      ->add_option("--timeout", options->timeout_s,
                   "Seconds to look for the router before giving up (exit 69); default: until "
                   "Ctrl-C")
      ->check(CLI::NonNegativeNumber);
  update->callback([&runner, options] {
    runner = [options](CommandContext& ctx) {
      // The backup and its saved copy live in the work folder; one that is not the user's own
      // is refused before any router is looked at.
      if (const int status = ctx.RequireBackupHome(); status != kExitOk) return status;
      InterruptGuard interrupt(kStopSignals);
      return RunRouterUpdates(ctx, *options, interrupt.flag());
    };
  });
}

}  // namespace velto::app
