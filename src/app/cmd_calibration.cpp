// velto backup --to DIR / restore --from DIR [--force]: the engine's backup-only and restore-only
// operations. The backup goes into a folder that holds nothing else; the restore reads a working
// copy of the folder and never changes or removes it.
#include <filesystem>
#include <iostream>
#include <memory>

#include "app/cli.h"
#include "app/engine_session.h"
#include "app/hint_texts.h"
#include "app/operation_setup.h"
#include "calibration/backup_folder.h"
#include "calibration/backup_owner.h"
#include "config/download_config.h"
#include "engine/download_service.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;

struct CalibrationOptions {
  std::string folder;
  std::string package;  // empty: the package the tool carries
  bool force = false;
};

int RunOperation(CommandContext& ctx, const CalibrationOptions& o, engine::ActionMode mode,
                 const char* command) {
  if (const int status = ctx.RequirePort(); status != kExitOk) return status;
  // The backup and the restore talk to the router on the port it was found on, never restarting
  // it.
  if (const int status = ctx.RequireOneRouter(RouterRestarts::kNever); status != kExitOk) {
    return status;
  }
  std::error_code ec;
  const fs::path folder = fs::absolute(fs::path(o.folder), ec);
  nlohmann::ordered_json result;
  result["folder"] = folder.string();
  ctx.AddResult(result);
  auto fail = [&](const std::string& why, const std::string& advice = {}) {
    return ctx.Fail(kExitFailure, why, advice);
  };

  if (mode == engine::ActionMode::kBackupNv) {
    std::string why;
    if (fs::exists(folder, ec) && !calibration::HoldsOnlyBackupFiles(folder, why)) {
      return fail(why + "; choose an empty folder or an earlier backup");
    }
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) return fail("cannot create the folder " + folder.string());
  } else if (!fs::is_directory(folder, ec)) {
    return fail(folder.string() + " is not a folder");
  }

  std::string package_error;
  const fs::path package = CommandPackage(ctx, o.package, package_error);
  if (package.empty()) return fail(package_error);

  EngineSession session(ctx, true);
  engine::CDownloadService& service = session.engine();
  for (int c = 0; c < engine::kChannels; ++c) service.packet(c).SetLinkTiming(ctx.link_timing());
  OperationDiscovery discovery(ctx);
  service.SetPortFinder(discovery.finder());
  std::string error;
  config::DownloadServiceConfig lists;
  if (!LoadPackageLists(lists, package, folder, error)) return fail(error);
  service.UseConfig(std::move(lists));
  // Another router's backup, or one this router cannot confirm as its own, only when asked.
  service.SetRestorePolicy({o.force, o.force});

  engine::DownloadRequest request;
  request.port = ctx.port_number();
  request.channel = ctx.options().channel;
  request.mode = static_cast<std::int32_t>(mode);
  request.version_folder = package;
  request.nv_folder = folder;
  if (!service.OpenChannelPort(request.channel, request.port)) {
    return ctx.Fail(ctx.OpenFailureStatus(), "cannot open " + ctx.port_label(), ctx.OpenAdvice());
  }
  const std::int32_t outcome = service.Download(request);

  if (outcome != 0) {
    session.renderer().Finish();
    return fail(FailureText(service.LastFailure(request.channel),
                            "the " + std::string(command) + " failed"));
  }

  std::string human;
  if (mode == engine::ActionMode::kBackupNv) {
    const auto check =
        calibration::CheckBackupFolder(folder, service.config(), request.channel, false);
    result["nv_records"] = check.records.size();
    result["efs_files"] = check.item_files.size();
    if (check.manifest) result["imei"] = check.manifest->imei;
    // Replies that were not the router's calibration (it was restarting, or another program
    // talked to it) leave a folder that could be taken for its backup.
    if (calibration::HoldsNoCalibration(check)) {
      session.renderer().Finish();
      ctx.AddResult(result);
      return fail("the backup in " + folder.string() +
                      " holds none of the router's calibration (no IMEI record, no calibration "
                      "item, no EFS file): it is no backup of this router",
                  "check that the router runs its firmware (velto info) and back it up again");
    }
    human = "Backup in " + folder.string() + ": " + std::to_string(check.records.size()) +
            " NV items, " + std::to_string(check.item_files.size()) + " EFS files\n";
  } else {
    human = "Calibration restored from " + folder.string() + " (the folder is kept)\n";
  }
  session.renderer().Finish();
  ctx.Print(result, human);
  return kExitOk;
}

}  // namespace

void RegisterCalibrationCommands(CLI::App& app, CommandRunner& runner) {
  auto options = std::make_shared<CalibrationOptions>();
  auto* backup = app.add_subcommand("backup", "Back up the router's calibration into a folder");
  backup->add_option("--to", options->folder, "Folder for the backup (empty or an earlier backup)")
      ->required();
  backup->add_option("--package", options->package,
                     "Firmware package folder (its download.xml); the same as velto --package");
  backup->callback([&runner, options] {
    runner = [options](CommandContext& ctx) {
      return RunOperation(ctx, *options, engine::ActionMode::kBackupNv, "backup");
    };
  });

  auto* restore = app.add_subcommand("restore", "Write a calibration backup back into the router");
  restore->add_option("--from", options->folder, "Backup folder (left as it is)")->required();
  restore->add_option("--package", options->package,
                      "Firmware package folder (its download.xml); the same as velto --package");
  restore->add_flag("--force", options->force,
                    "Restore even a backup whose manifest names another router");
  restore->callback([&runner, options] {
    runner = [options](CommandContext& ctx) {
      return RunOperation(ctx, *options, engine::ActionMode::kRestoreNv, "restore");
    };
  });
}

}  // namespace velto::app
