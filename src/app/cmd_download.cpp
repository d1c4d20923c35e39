// velto download / velto repair --from DIR: the engine's download of a router that is already
// prepared, and the repair of a router from a saved calibration backup.
#include <iostream>
#include <memory>

#include "app/cli.h"
#include "app/engine_session.h"
#include "app/hint_texts.h"
#include "app/operation_setup.h"
#include "app/package_source.h"
#include "app/rewrite_confirm.h"
#include "app/step_renderer.h"
#include "app/update_advice.h"
#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"
#include "calibration/backup_manifest.h"
#include "platform/path_text.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;

using platform::PathText;
using platform::Utf8Path;

// Where a download keeps the backup it takes when none is named: a new folder of the
// calibration archive, which the tool never deletes.
fs::path DefaultBackupFolder(const CommandContext& ctx) {
  return ctx.ArchiveRoot() / calibration::UtcTimeText("download-%Y%m%d-%H%M%S");
}

struct OperationOptions {
  std::string package;
  std::string folder;  // download: --backup-to; repair: --from
  bool force = false;  // repair: write another router's backup all the same
  bool yes = false;    // do not ask first
};

// What one engine operation left for the command's final report.
struct OperationRun {
  bool ok = false;
  std::string error;   // why it failed, in the engine's words
  std::string advice;  // what the user can do about it
  int port = 0;        // where the router is now
};

// Probes the router and runs the engine's operation of `mode` as the update does: the package
// loaded into the engine with its folders, port discovery for the router's resets.
bool RunOperation(CommandContext& ctx, engine::ActionMode mode, const fs::path& package,
                  const fs::path& nv_folder, bool force, OperationRun& run) {
  EngineSession session(ctx);
  auto& engine = session.engine();
  // The user named the folder to repair from: a router that cannot tell who it is (one waiting
  // in its download mode) takes it; one that names another router takes it only when forced.
  engine.SetRestorePolicy({force, true});
  OperationDiscovery discovery(ctx);
  engine.SetPortFinder(discovery.finder());
  ScratchFolder work("velto-work-");
  if (!LoadPackageConfig(engine, package, nv_folder, work, run.error)) return false;

  engine::DownloadRequest request;
  request.port = ctx.port_number();
  request.channel = ctx.options().channel;
  request.mode = static_cast<std::int32_t>(mode);
  request.do_backup = mode == engine::ActionMode::kDownload ? 1 : 0;
  request.version_folder = package;
  request.nv_folder = nv_folder;
  std::string version;
  if (engine.GetPhoneVersion(request.channel, request.port, version) != 0) {
    run.error = "the router did not answer on " + ctx.port_label();
    run.advice = engine.packet(request.channel).IsPortOpen() == 0 ? ctx.OpenAdvice() : "";
  } else {
    run.ok = engine.Download(request) == 0;
    if (!run.ok) {
      run.error = FailureText(engine.LastFailure(request.channel), "the engine gave no reason");
    }
  }
  run.port = request.port;
  session.renderer().Finish();
  return run.ok;
}

int Refuse(CommandContext& ctx, const nlohmann::ordered_json& result, const std::string& error) {
  ctx.AddResult(result);
  return ctx.Fail(kExitFailure, error);
}

int Download(CommandContext& ctx, const OperationOptions& options, RewriteStopRule& stop) {
  nlohmann::ordered_json result;
  if (const int status = ctx.RequirePort(); status != kExitOk) return status;
  std::string problem;
  if (const int status = ctx.RequireOneRouter(); status != kExitOk) return status;
  const fs::path package = CommandPackage(ctx, options.package, problem);
  if (package.empty()) return Refuse(ctx, result, problem);
  const fs::path backup =
      options.folder.empty() ? DefaultBackupFolder(ctx) : Utf8Path(options.folder);
  result["backup"] = PathText(backup);
  std::error_code ec;
  fs::create_directories(backup, ec);
  if (ec || !fs::is_directory(backup, ec)) {
    return Refuse(ctx, result, "cannot create the backup folder " + PathText(backup));
  }
  // The backup replaces the folder as a whole: a folder with anything else in it is not ours.
  if (std::string why; !calibration::HoldsOnlyBackupFiles(backup, why)) {
    return Refuse(ctx, result, why);
  }

  if (const int status = stop.Ask(
          options.yes, "Update the router on " + ctx.port_label() + " with " +
                           CommandPackageLabel(ctx.options(), options.package, package) +
                           "? Its calibration is backed up into " + PathText(backup) + " first. ");
      status != kExitOk) {
    return status;
  }
  stop.Begin("update");
  OperationRun run;
  RunOperation(ctx, engine::ActionMode::kDownload, package, backup, false, run);
  result["port"] = ctx.PortJson(run.port);
  if (run.ok) {
    ctx.Print(result,
              "The router is updated; its calibration backup is in " + PathText(backup) + "\n");
    return kExitOk;
  }
  ctx.AddResult(result);
  std::string advice = run.advice;
  if (fs::exists(backup / calibration::NvFileName(ctx.options().channel), ec)) {
    if (!advice.empty()) advice += "\n";
    advice += "the calibration backup taken before it is in " + PathText(backup) +
              "; to put it back, run: " +
              CommandFrom(ctx.options(), "", options.package, "repair", backup);
  }
  return ctx.Fail(kExitFailure, "the update failed: " + run.error, advice);
}

int Repair(CommandContext& ctx, const OperationOptions& options, RewriteStopRule& stop) {
  nlohmann::ordered_json result;
  if (const int status = ctx.RequirePort(); status != kExitOk) return status;
  std::string problem;
  if (const int status = ctx.RequireOneRouter(); status != kExitOk) return status;
  const fs::path package = CommandPackage(ctx, options.package, problem);
  if (package.empty()) return Refuse(ctx, result, problem);
  const fs::path from = Utf8Path(options.folder);
  result["from"] = PathText(from);

  // The engine removes the folder it restored from: it gets a copy, and the user's folder stays
  // as it is whatever happens.
  ScratchFolder copy_parent("velto-repair-");
  const fs::path copy = copy_parent.path() / "backup";
  std::string error;
  if (!copy_parent.ok() || !calibration::CopyBackupFolder(from, copy, error)) {
    return Refuse(ctx, result,
                  error.empty() ? "cannot make a working copy of " + PathText(from) : error);
  }
  if (const int status =
          stop.Ask(options.yes, "Write every image of " +
                                    CommandPackageLabel(ctx.options(), options.package, package) +
                                    " to the router on " + ctx.port_label() +
                                    " and restore the calibration from " + PathText(from) + "? ");
      status != kExitOk) {
    return status;
  }
  stop.Begin("repair");
  OperationRun run;
  RunOperation(ctx, engine::ActionMode::kRepair, package, copy, options.force, run);
  result["port"] = ctx.PortJson(run.port);
  if (run.ok) {
    ctx.Print(result,
              "The router is repaired and its calibration restored from " + PathText(from) + "\n");
    return kExitOk;
  }
  ctx.AddResult(result);
  std::string advice = run.advice;
  if (!advice.empty()) advice += "\n";
  advice += PathText(from) + " is unchanged";
  return ctx.Fail(kExitFailure, "the repair failed: " + run.error, advice);
}

int RunDownload(CommandContext& ctx, const OperationOptions& options) {
  RewriteStopRule stop(ctx);
  return stop.End(Download(ctx, options, stop));
}

int RunRepair(CommandContext& ctx, const OperationOptions& options) {
  RewriteStopRule stop(ctx);
  return stop.End(Repair(ctx, options, stop));
}

}  // namespace

void RegisterDownloadCommand(CLI::App& app, CommandRunner& runner) {
  auto download_options = std::make_shared<OperationOptions>();
  auto* download = app.add_subcommand(
      "download", "Back up, flash and restore a router that is already prepared for its update");
  download->add_option("--package", download_options->package,
                       "Package folder holding download.xml; the same as velto --package");
  download->add_option("--backup-to", download_options->folder,
                       "Folder for the calibration backup (default: a new folder of the archive)");
  download->add_flag("--yes,-y", download_options->yes, "Do not ask before updating");
  download->callback([&runner, download_options] {
    runner = [download_options](CommandContext& ctx) {
      return RunDownload(ctx, *download_options);
    };
  });

  auto repair_options = std::make_shared<OperationOptions>();
  auto* repair = app.add_subcommand(
      "repair", "Flash a router that waits in its download mode and restore a saved backup");
  repair->add_option("--from", repair_options->folder, "The saved calibration backup folder")
      ->required();
  repair->add_option("--package", repair_options->package,
                     "Package folder holding download.xml; the same as velto --package");
  repair->add_flag("--force", repair_options->force,
                   "Restore even a backup that names another router");
  repair->add_flag("--yes,-y", repair_options->yes, "Do not ask before writing");
  repair->callback([&runner, repair_options] {
    runner = [repair_options](CommandContext& ctx) { return RunRepair(ctx, *repair_options); };
  });
}

}  // namespace velto::app
