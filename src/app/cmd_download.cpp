// velto download / velto repair --from DIR: the engine's download of a router that is already
// prepared, and the repair of a router from a saved calibration backup.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>

#include "app/cli.h"
#include "app/engine_session.h"
#include "app/operation_setup.h"
#include "app/step_renderer.h"
#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"
#include "calibration/backup_manifest.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;

std::string PathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path Utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Hands every notification to the renderer and keeps the last thing the engine said about a
// failure, for the command's final line: the renderer shows literal traces only with --verbose.
class LastMessageSink final : public engine::NotifySink {
 public:
  explicit LastMessageSink(engine::NotifySink& next) : next_(next) {}
  void Notify(const engine::Notification& n) override {
    next_.Notify(n);
    if (n.kind != engine::NotifyKind::kTrace && n.kind != engine::NotifyKind::kHint) return;
    if (n.text.rfind("CDownloadService::", 0) == 0) return;
    if (!n.key.empty() && n.key.rfind("ID_ERROR_", 0) == 0) {
      last_ = StepRenderer::StepText(n);
    } else if (n.kind == engine::NotifyKind::kTrace && n.key.empty() && !n.text.empty()) {
      last_ = n.text;
    }
  }
  const std::string& last() const { return last_; }

 private:
  engine::NotifySink& next_;
  std::string last_;
};

// Where a download keeps the backup it takes when none is named: a new folder of the
// calibration archive, which the tool never deletes.
fs::path DefaultBackupFolder() {
  fs::path root;
#ifdef _WIN32
  if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) {
    root = fs::path(local) / "VeltoUpdate" / "calibration";
  }
#else
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    root = fs::path(data) / "velto" / "calibration";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    root = fs::path(home) / ".local" / "share" / "velto" / "calibration";
  }
#endif
  if (root.empty()) root = fs::temp_directory_path() / "velto-calibration";
  return root / calibration::UtcTimeText("download-%Y%m%d-%H%M%S");
}

struct OperationOptions {
  std::string package;
  std::string folder;  // download: --backup-to; repair: --from
  bool force = false;  // repair: write another router's backup all the same
};

// What one engine operation left for the command's final report.
struct OperationRun {
  bool ok = false;
  std::string error;  // why it failed, in the engine's words
  int port = 0;       // where the router is now
};

// Probes the router and runs the engine's operation of `mode` as the update does: the package
// loaded into the engine with its folders, port discovery for the router's resets.
bool RunOperation(CommandContext& ctx, engine::ActionMode mode, const fs::path& package,
                  const fs::path& nv_folder, bool force, OperationRun& run) {
  EngineSession session(ctx);
  LastMessageSink sink(session.renderer());
  auto& engine = session.engine();
  engine.SetSink(&sink);
  // The user named the folder to repair from: a router that cannot tell who it is (one waiting
  // in its download mode) takes it; one that names another router takes it only when forced.
  engine.SetRestorePolicy({force, true});
  OperationDiscovery discovery(ctx);
  engine.SetPortFinder(discovery.finder());
  ScratchFolder work("velto-work-");
  if (!LoadPackageConfig(engine, package, nv_folder, work, run.error)) {
    engine.SetSink(nullptr);
    return false;
  }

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
  } else {
    run.ok = engine.Download(request) == 0;
    if (!run.ok) {
      run.error = sink.last().empty() ? "the engine gave no reason" : sink.last();
    }
  }
  run.port = request.port;
  session.renderer().Finish();
  engine.SetSink(nullptr);
  return run.ok;
}

int Finish(CommandContext& ctx, nlohmann::ordered_json result, bool ok, const std::string& human) {
  result["ok"] = ok;
  ctx.Print(result, human);
  return ok ? kExitOk : kExitFailure;
}

int Refuse(CommandContext& ctx, nlohmann::ordered_json result, const std::string& error) {
  result["error"] = error;
  return Finish(ctx, std::move(result), false, "error: " + error + "\n");
}

// Empty, with the reason in `error`, when the default package cannot be written out.
fs::path PackageOf(const OperationOptions& options, std::string& error) {
  return options.package.empty() ? DefaultPackageFolder(error) : Utf8Path(options.package);
}

int RunDownload(CommandContext& ctx, const OperationOptions& options) {
  nlohmann::ordered_json result;
  result["command"] = "download";
  std::string problem;
  if (!ctx.CheckPortSelected(problem) || !ctx.CheckOneRouter(problem)) {
    std::cerr << "velto download: " << problem << '\n';
    return kExitUsage;
  }
  const fs::path package = PackageOf(options, problem);
  if (package.empty()) return Refuse(ctx, result, problem);
  const fs::path backup = options.folder.empty() ? DefaultBackupFolder() : Utf8Path(options.folder);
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

  OperationRun run;
  RunOperation(ctx, engine::ActionMode::kDownload, package, backup, false, run);
  result["port"] = run.port;
  if (run.ok) {
    return Finish(ctx, result, true,
                  "The router is updated; its calibration backup is in " + PathText(backup) + "\n");
  }
  result["error"] = run.error;
  std::string human = "error: the update failed: " + run.error + "\n";
  if (fs::exists(backup / calibration::NvFileName(ctx.options().channel), ec)) {
    human += "The calibration backup taken before it is in " + PathText(backup) +
             "; velto repair --from that folder restores it.\n";
  }
  return Finish(ctx, result, false, human);
}

int RunRepair(CommandContext& ctx, const OperationOptions& options) {
  nlohmann::ordered_json result;
  result["command"] = "repair";
  std::string problem;
  if (!ctx.CheckPortSelected(problem) || !ctx.CheckOneRouter(problem)) {
    std::cerr << "velto repair: " << problem << '\n';
    return kExitUsage;
  }
  const fs::path package = PackageOf(options, problem);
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
  OperationRun run;
  RunOperation(ctx, engine::ActionMode::kRepair, package, copy, options.force, run);
  result["port"] = run.port;
  if (run.ok) {
    return Finish(
        ctx, result, true,
        "The router is repaired and its calibration restored from " + PathText(from) + "\n");
  }
  result["error"] = run.error;
  return Finish(
      ctx, result, false,
      "error: the repair failed: " + run.error + "\n" + PathText(from) + " is unchanged.\n");
}

}  // namespace

void RegisterDownloadCommand(CLI::App& app, CommandRunner& runner) {
  auto download_options = std::make_shared<OperationOptions>();
  auto* download = app.add_subcommand(
      "download", "Back up, flash and restore a router that is already prepared for its update");
  download->add_option("--package", download_options->package,
                       "Package folder holding download.xml (default: the built package)");
  download->add_option("--backup-to", download_options->folder,
                       "Folder for the calibration backup (default: a new folder of the archive)");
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
                     "Package folder holding download.xml (default: the built package)");
  repair->add_flag("--force", repair_options->force,
                   "Restore even a backup that names another router");
  repair->callback([&runner, repair_options] {
    runner = [repair_options](CommandContext& ctx) { return RunRepair(ctx, *repair_options); };
  });
}

}  // namespace velto::app
