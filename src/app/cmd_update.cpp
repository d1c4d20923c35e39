// velto update [--yes] / velto watch: the workers' whole run as the Update button starts it, and
// the detection worker alone.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "app/cli.h"
#include "app/engine_session.h"
#include "app/operation_setup.h"
#include "app/worker_host.h"
#include "host/work_folder.h"
#include "ui/router_workers.h"
#include "ui/saved_backup.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;

// Set by Ctrl-C; the command's own thread decides what it means at that moment.
std::atomic<bool> g_interrupted{false};

extern "C" void OnUpdateInterrupt(int) {
  g_interrupted = true;
}

class InterruptGuard {
 public:
  InterruptGuard() {
    g_interrupted = false;
    previous_ = std::signal(SIGINT, OnUpdateInterrupt);
  }
  ~InterruptGuard() { std::signal(SIGINT, previous_); }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  void (*previous_)(int) = SIG_DFL;
};

bool StdinIsTerminal() {
#ifdef _WIN32
  return _isatty(_fileno(stdin)) != 0;
#else
  return ::isatty(STDIN_FILENO) != 0;
#endif
}

std::string Text(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

struct UpdateOptions {
  bool yes = false;
  bool force = false;
  std::string package;
};

// Everything the workers run on, built from the command's options.
class WorkerSetup {
 public:
  WorkerSetup(CommandContext& ctx, const fs::path& package)
      : session_(ctx),
        host_(session_.engine(), ctx.MakeHostDevices(), ctx.options().device_dir, package,
              ctx.clock(),
              [](const std::string& line) { std::cerr << "velto: " << line << '\n'; }) {
    ctx.KeepToRouterLocation(host_.discovery());
  }

  EngineSession& session() { return session_; }
  ui::WorkerParts Parts(bool force) {
    ui::WorkerParts parts = host_.Parts(&session_.renderer());
    // A router that cannot tell who it is takes a saved copy only on the user's word.
    parts.restore_policy = {false, force};
    return parts;
  }

 private:
  EngineSession session_;
  WorkerHost host_;
};

// The folder that keeps the update's backup and its saved copy between runs: the work folder of
// the temporary folder (a simulated router's lives and ends with the simulator).
fs::path BackupHome(const CommandContext& ctx) {
  std::error_code ec;
  if (ctx.options().simulate) return fs::path(ctx.options().device_dir) / "work";
  return host::WorkFolderPath(fs::temp_directory_path(ec)) / host::kBackupFolderName;
}

bool Confirm(const ui::RouterSighting& seen) {
  std::cerr << "Update the router on " << seen.port_label << " (version " << seen.version_text
            << ")? Its calibration is backed up first. [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

void Sleep50() {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

int RunUpdate(CommandContext& ctx, const UpdateOptions& options) {
  nlohmann::ordered_json result;
  result["command"] = "update";
  if (!options.yes && !StdinIsTerminal()) {
    std::cerr << "velto update: no terminal to confirm on; pass --yes to update without asking\n";
    return kExitUsage;
  }
  if (std::string problem; !ctx.CheckOneRouter(problem)) {
    std::cerr << "velto update: " << problem << '\n';
    return kExitUsage;
  }
  std::string package_error;
  const fs::path package =
      options.package.empty() ? DefaultPackageFolder(package_error) : fs::path(options.package);
  if (package.empty()) {
    result["ok"] = false;
    result["error"] = package_error;
    ctx.Print(result, "error: " + package_error + "\n");
    return kExitFailure;
  }
  const fs::path home = BackupHome(ctx);
  std::error_code ec;
  fs::create_directories(home, ec);
  WorkerSetup setup(ctx, package);
  ScratchFolder work("velto-update-");
  std::string error;
  if (ec || !LoadPackageConfig(setup.session().engine(), package, home, work, error)) {
    result["ok"] = false;
    result["error"] = ec ? "cannot create " + Text(home) : error;
    ctx.Print(result, "error: " + result["error"].get<std::string>() + "\n");
    return kExitFailure;
  }
  engine::DownloadRequest request;
  request.channel = ctx.options().channel;
  request.version_folder = fs::absolute(package, ec);
  request.nv_folder = home;
  if (ctx.options().port > 0) request.port = ctx.options().port;

  InterruptGuard interrupt;
  ui::RouterWorkers workers(setup.Parts(options.force), request);
  std::cerr << "Looking for the router (Ctrl-C to stop)...\n";
  workers.StartDetection();
  ui::RouterSighting seen;
  bool repair = false;
  std::string repair_from;
  for (;;) {
    seen = workers.Sighting();
    if (seen.device_ready && !seen.version_text.empty()) break;
    if (seen.download_port != 0) {
      // A router whose flash did not finish: the repair from its saved copy (or, with the
      // temporary folder gone, from the one archive entry an unfinished update left), or
      // nothing to do.
      const auto pending = ui::AllPendingRestores(ui::DefaultArchiveRoot());
      repair = ui::HasSavedNvBackup(request) || pending.size() == 1;
      if (repair) {
        repair_from = ui::HasSavedNvBackup(request)
                          ? "the copy saved for it (IMEI " + ui::SavedBackupImei(request) + ")"
                          : "the backup its unfinished update archived, " + Text(pending.front());
        break;
      }
      workers.StopDetection();
      workers.JoinDetection();
      result["ok"] = false;
      result["error"] = "the router on COM" + std::to_string(seen.download_port) +
                        " waits in its download mode and no calibration was saved here for it";
      ctx.Print(result,
                "error: " + result["error"].get<std::string>() +
                    ". If an update of it was interrupted, velto backups lists the calibration "
                    "it archived, and velto repair --from that entry restores it.\n");
      return kExitFailure;
    }
    if (g_interrupted) {
      workers.StopDetection();
      workers.JoinDetection();
      std::cerr << "Stopped; the router was not touched.\n";
      return kExitFailure;
    }
    Sleep50();
  }
  workers.StopDetection();
  workers.JoinDetection();
  seen = workers.Sighting();
  if (repair) {
    std::cerr << "Router found on COM" << seen.download_port
              << " in its download mode: an update of it did not finish. It is flashed and its "
                 "calibration restored from "
              << repair_from << ".\n";
    seen.port_label = "COM" + std::to_string(seen.download_port);
  } else {
    std::cerr << "Router found on " << seen.port_label << ": version " << seen.version_text
              << ", IMEI " << (seen.imei.empty() ? "unknown" : seen.imei) << '\n';
  }
  result["port"] = seen.port;
  result["version"] = seen.version_text;
  result["imei"] = seen.imei;
  if (!options.yes && !Confirm(seen)) {
    std::cerr << "Not updated.\n";
    return kExitFailure;
  }

  workers.SetUpdateRunning();
  workers.StartUpdate();
  bool warned = false;
  while (!workers.UpdateFinished()) {
    if (g_interrupted.exchange(false)) {
      if (workers.RequestUpdateStop()) {
        std::cerr << "\nStopping once the router is found; it has not been touched.\n";
      } else if (!warned) {
        std::cerr << "\nThe update cannot be stopped now: stopping in the middle would leave the "
                     "router without working firmware. Please wait.\n";
        warned = true;
      }
    }
    Sleep50();
  }
  const std::int32_t code = workers.JoinUpdate();
  setup.session().renderer().Finish();
  const fs::path archived = workers.archived();
  if (!archived.empty()) result["archive"] = Text(archived);
  result["result"] = code;
  result["ok"] = code == ui::kResultSuccess;
  std::string human;
  if (code == ui::kResultSuccess) {
    human = "The router is updated and its calibration restored.\n";
  } else if (code == ui::kResultPackageMismatch) {
    human = "error: " + workers.refusal() + "; the router was not updated.\n";
  } else {
    std::string why = workers.refusal();
    if (why.empty()) {
      const auto errors = setup.session().renderer().errors();
      why = errors.empty() ? "the engine gave no reason" : errors.back();
    }
    result["error"] = why;
    human = "error: the update failed: " + why + "\n";
    // A saved copy exists only from the moment the flash was to begin.
    if (ui::HasSavedNvBackup(workers.request())) {
      human += "The calibration backup is kept in " +
               Text(ui::SavedBackupFolder(workers.request())) +
               "; the next velto update repairs the router from it.\n";
    }
  }
  if (!archived.empty()) human += "Calibration backup archived in " + Text(archived) + "\n";
  ctx.Print(result, human);
  if (code == ui::kResultSuccess) return kExitOk;
  return code == ui::kResultPackageMismatch ? kExitPackageMismatch : kExitFailure;
}

int RunWatch(CommandContext& ctx) {
  std::string error;
  const fs::path package = DefaultPackageFolder(error);
  if (package.empty()) {
    std::cerr << "velto watch: " << error << '\n';
    return kExitFailure;
  }
  WorkerSetup setup(ctx, package);
  ScratchFolder work("velto-watch-");
  std::error_code ec;
  if (!LoadPackageConfig(setup.session().engine(), package, work.path(), work, error)) {
    std::cerr << "velto watch: " << error << '\n';
    return kExitFailure;
  }
  engine::DownloadRequest request;
  request.channel = ctx.options().channel;
  request.version_folder = fs::absolute(package, ec);
  request.nv_folder = work.path();
  if (ctx.options().port > 0) request.port = ctx.options().port;
  InterruptGuard interrupt;
  ui::RouterWorkers workers(setup.Parts(false), request);
  workers.StartDetection();
  int shown = 0;
  while (!g_interrupted) {
    const auto seen = workers.Sighting();
    if (seen.cycles != shown) {
      shown = seen.cycles;
      nlohmann::ordered_json cycle{{"kind", "cycle"},         {"cycle", seen.cycles},
                                   {"port", seen.port_label}, {"version", seen.version_text},
                                   {"imei", seen.imei},       {"ready", seen.device_ready}};
      ctx.Print(cycle, "cycle " + std::to_string(seen.cycles) + ": port " +
                           (seen.port_label.empty() ? "-" : seen.port_label) + ", version " +
                           (seen.version_text.empty() ? "-" : seen.version_text) + "\n");
    }
    Sleep50();
  }
  workers.StopDetection();
  workers.JoinDetection();
  return kExitOk;
}

}  // namespace

void RegisterUpdateCommands(CLI::App& app, CommandRunner& runner) {
  auto options = std::make_shared<UpdateOptions>();
  auto* update = app.add_subcommand(
      "update", "Find the router and update it, keeping its calibration (the Update button)");
  update->add_flag("--yes,-y", options->yes, "Do not ask before updating");
  update->add_flag("--force", options->force,
                   "Repair a router that cannot tell who it is (one waiting in its download "
                   "mode) from the calibration saved for the last unfinished update");
  update->add_option("--package", options->package,
                     "Package folder holding download.xml (default: the built package)");
  update->callback([&runner, options] {
    runner = [options](CommandContext& ctx) { return RunUpdate(ctx, *options); };
  });
  auto* watch = app.add_subcommand("watch", "Look for the router every few seconds until Ctrl-C");
  watch->callback([&runner] { runner = [](CommandContext& ctx) { return RunWatch(ctx); }; });
}

}  // namespace velto::app
