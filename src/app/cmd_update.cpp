// velto update [--yes] / velto watch: the workers' whole run as the Update button starts it, and
// the detection worker alone.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <memory>
#include <thread>

#include "app/cli.h"
#include "app/engine_session.h"
#include "app/hint_texts.h"
#include "app/operation_setup.h"
#include "app/package_source.h"
#include "app/step_renderer.h"
#include "app/update_all.h"
#include "app/worker_host.h"
#include "host/port_discovery.h"
#include "host/work_folder.h"
#include "platform/path_text.h"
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

struct UpdateOptions {
  bool yes = false;
  bool force = false;
  bool all = false;  // every router present, side by side
  std::string package;
  int timeout_s = 0;  // finding the router: 0 waits until Ctrl-C
};

// Everything the workers run on, built from the command's options.
class WorkerSetup {
 public:
  // `location`: where the named port's router is plugged in (empty: --at's, or none).
  WorkerSetup(CommandContext& ctx, const fs::path& package, const std::string& location = {})
      : session_(ctx),
        host_(session_.engine(), ctx.MakeHostDevices(), ctx.options().device_dir, package,
              ctx.clock(),
              [](const std::string& line) { std::cerr << "velto: " << line << '\n'; }) {
    ctx.KeepToRouterLocation(host_.discovery());
    if (!location.empty()) host_.discovery().SetRouterLocation(location);
  }

  EngineSession& session() { return session_; }
  ui::WorkerParts Parts(const CommandContext& ctx, bool force) {
    ui::WorkerParts parts = host_.Parts(&session_.renderer());
    // A router that cannot tell who it is takes a saved copy only on the user's word.
    parts.restore_policy = {false, force};
    parts.archive_root = ctx.ArchiveRoot();
    // The router the user named is the only one looked at.
    if (ctx.options().port >= 0) parts.pinned_port = ctx.port_number();
    parts.port_name = [&ctx](int number) { return ctx.NamePort(number).label; };
    return parts;
  }

 private:
  EngineSession session_;
  WorkerHost host_;
};

bool Confirm(const ui::RouterSighting& seen, const std::string& package) {
  std::cerr << "Update the router on " << seen.port_label << " from " << seen.version_text << " to "
            << package << "? Its calibration is backed up first. [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

void Sleep50() {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// What the command knows of the package it will write, for the confirmation and the result.
std::string PackageText(const CommandContext& ctx, const fs::path& package, bool named) {
  if (!named) return PackageLabel(ctx.options());
  return "the package in " + platform::PathText(package);
}

// The update follows the router through its restarts by port discovery: a fixed device path
// cannot follow it, and a named port's number changes when the router re-enumerates. Where the
// system says where the port is plugged in, that place is followed (`location`); with several
// routers present and no such place, the named one could not be told apart from the others.
int CheckBinding(CommandContext& ctx, const char* command, std::string& location) {
  if (!ctx.options().device.empty()) {
    return ctx.Fail(kExitUsage,
                    std::string(command) +
                        " follows the router through its restarts by port "
                        "discovery and cannot use --device",
                    "name the router's port with --port N");
  }
  if (ctx.options().port < 0) return kExitOk;
  if (ctx.port_number() <= 0) {
    return ctx.Fail(kExitUsage, "--port " + std::to_string(ctx.options().port) +
                                    " names no serial port this system has");
  }
  // The same discovery, device table included, that the update's own searches use.
  OperationDiscovery host(ctx);
  int routers = 0;
  if (const auto ports = host.discovery().Ports()) {
    for (const auto& p : *ports) {
      if (p.number > 0 && host::IsDiagOrDownloadName(p.name)) ++routers;
      if (p.number == ctx.port_number()) location = p.host.location;
    }
  }
  if (routers > 1 && location.empty()) {
    return ctx.Fail(kExitUsage,
                    "several routers are plugged in; after its first restart the named one "
                    "could not be told apart from the others",
                    "unplug the other routers for the update (velto ports lists them)");
  }
  return kExitOk;
}

// What the search sees while no router is found, for a user left waiting.
std::string SeenSoFar(const CommandContext& ctx) {
  OperationDiscovery host(ctx);
  const auto ports = host.discovery().Ports();
  const auto disks = host.discovery().Disks();
  return std::to_string(ports ? ports->size() : 0) + " ports, " +
         std::to_string(disks ? disks->size() : 0) + " disks";
}

// Tells every few seconds what the search is waiting for, with the time spent and the limit.
class Heartbeat {
 public:
  Heartbeat(const CommandContext& ctx, int timeout_s)
      : ctx_(ctx), timeout_s_(timeout_s), start_(std::chrono::steady_clock::now()) {}
  // Whole seconds since the start.
  int Elapsed() const {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start_)
            .count());
  }
  bool TimedOut() const { return timeout_s_ > 0 && Elapsed() >= timeout_s_; }
  void Beat() {
    const int elapsed = Elapsed();
    if (elapsed < next_) return;
    next_ = elapsed + kEverySeconds;
    std::string line = "no router yet: " + SeenSoFar(ctx_) + " (" + std::to_string(elapsed) + " s";
    line += timeout_s_ > 0 ? " of " + std::to_string(timeout_s_) + " s)" : ", Ctrl-C to stop)";
    ctx_.Note(line);
  }

 private:
  static constexpr int kEverySeconds = 5;
  const CommandContext& ctx_;
  int timeout_s_;
  std::chrono::steady_clock::time_point start_;
  int next_ = kEverySeconds;
};

int RunUpdate(CommandContext& ctx, const UpdateOptions& options) {
  if (options.all) {
    InterruptGuard interrupt;
    return RunUpdateAll(ctx, {options.yes, options.force, options.package, options.timeout_s},
                        g_interrupted);
  }
  nlohmann::ordered_json result;
  if (!options.yes && !StdinIsTerminal()) {
    return ctx.Fail(kExitUsage, "update: no terminal to confirm on",
                    "pass --yes to update without asking");
  }
  std::string location;
  if (const int status = CheckBinding(ctx, "update", location); status != kExitOk) return status;
  if (const int status = ctx.RequireOneRouter(); status != kExitOk) return status;
  std::string package_error;
  const fs::path package = CommandPackage(ctx, options.package, package_error);
  if (package.empty()) return ctx.Fail(kExitFailure, package_error);
  const std::string package_text =
      PackageText(ctx, package, !options.package.empty() || !ctx.options().package_dir.empty());
  result["package"] = package_text;
  ctx.AddResult(result);
  const fs::path home = ctx.BackupHome();
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec)
    return ctx.Fail(kExitFailure,
                    "cannot create " + platform::PathText(home) + ": " + ec.message());
  WorkerSetup setup(ctx, package, location);
  ScratchFolder work("velto-update-");
  std::string error;
  if (!LoadPackageConfig(setup.session().engine(), package, home, work, error)) {
    return ctx.Fail(kExitFailure, error);
  }
  // The download writes its images between 20 and 80 percent: the rate and the time left.
  setup.session().renderer().SetStreamedBytes(setup.session().engine().config().total_image_bytes,
                                              20, 80);
  engine::DownloadRequest request;
  request.channel = ctx.options().channel;
  request.version_folder = fs::absolute(package, ec);
  request.nv_folder = home;
  if (ctx.options().port >= 0) request.port = ctx.port_number();

  InterruptGuard interrupt;
  ui::RouterWorkers workers(setup.Parts(ctx, options.force), request);
  ctx.Note("looking for the router (Ctrl-C to stop)");
  workers.StartDetection();
  Heartbeat heartbeat(ctx, options.timeout_s);
  ui::RouterSighting seen;
  bool repair = false;
  std::string repair_from;
  auto stop_detection = [&workers] {
    workers.StopDetection();
    workers.JoinDetection();
  };
  for (;;) {
    seen = workers.Sighting();
    if (seen.device_ready && !seen.version_text.empty()) break;
    if (seen.download_port != 0) {
      // A router whose flash did not finish: the repair from its saved copy (or, with the
      // temporary folder gone, from the one archive entry an unfinished update left), or
      // nothing to do.
      const auto pending = ui::AllPendingRestores(ctx.ArchiveRoot());
      repair = ui::HasSavedNvBackup(request) || pending.size() == 1;
      if (repair) {
        repair_from = ui::HasSavedNvBackup(request)
                          ? "the copy saved for it (IMEI " + ui::SavedBackupImei(request) + ")"
                          : "the backup its unfinished update archived, " +
                                platform::PathText(pending.front());
        break;
      }
      stop_detection();
      return ctx.Fail(kExitFailure,
                      "the router on " + ctx.NamePort(seen.download_port).label +
                          " waits in its download mode and no calibration was saved here for it",
                      "if an update of it was interrupted, velto backups lists the calibration "
                      "it archived, and velto repair --from that entry restores it");
    }
    if (g_interrupted) {
      stop_detection();
      return ctx.Fail(kExitInterrupted, "stopped; the router was not touched");
    }
    if (heartbeat.TimedOut()) {
      stop_detection();
      return ctx.Fail(
          kExitNoRouter,
          "no router found in " + std::to_string(options.timeout_s) + " s (" + SeenSoFar(ctx) + ")",
          "velto ports shows what is plugged in");
    }
    heartbeat.Beat();
    Sleep50();
  }
  stop_detection();
  seen = workers.Sighting();
  if (repair) {
    seen.port_label = ctx.NamePort(seen.download_port).label;
    ctx.Note("router found on " + seen.port_label +
             " in its download mode: an update of it did not finish. It is flashed and its "
             "calibration restored from " +
             repair_from);
    seen.port = seen.download_port;
  } else {
    ctx.Note("router found on " + seen.port_label + ": version " + seen.version_text + ", IMEI " +
             (seen.imei.empty() ? "unknown" : seen.imei));
  }
  result["port"] = ctx.PortJson(seen.port);
  result["version"] = seen.version_text;
  result["imei"] = seen.imei;
  ctx.AddResult(result);
  if (!options.yes && !Confirm(seen, package_text)) {
    return ctx.Fail(kExitDeclined, "not updated: declined at the prompt");
  }

  workers.SetUpdateRunning();
  workers.StartUpdate();
  bool warned = false;
  bool stopping = false;
  while (!workers.UpdateFinished()) {
    if (g_interrupted.exchange(false)) {
      if (workers.RequestUpdateStop()) {
        stopping = true;
        ctx.Note("stopping once the router is found; it has not been touched");
      } else if (!warned) {
        ctx.Note(
            "the update cannot be stopped now: stopping in the middle would leave the router "
            "without working firmware. Please wait.");
        warned = true;
      }
    }
    Sleep50();
  }
  const std::int32_t code = workers.JoinUpdate();
  setup.session().renderer().Finish();
  const fs::path archived = workers.archived();
  if (!archived.empty() && !ctx.options().simulate)
    result["archive"] = platform::PathText(archived);
  result["result"] = code;
  ctx.AddResult(result);
  if (code == ui::kResultSuccess) {
    // A router repaired from its download mode had no version to give.
    const std::string had =
        seen.version_text.empty() ? std::string() : " (it had " + seen.version_text + ")";
    std::string human =
        "The router is updated to " + package_text + " and its calibration restored" + had + ".\n";
    if (!archived.empty() && !ctx.options().simulate) {
      human += "Calibration backup archived in " + platform::PathText(archived) + "\n";
    }
    ctx.Print(result, human);
    return kExitOk;
  }
  if (code == ui::kResultPackageMismatch) {
    return ctx.Fail(kExitPackageMismatch,
                    FailureText(workers.failure(), "the package does not fit the router") +
                        "; the router was not updated");
  }
  const std::string why = FailureText(workers.failure(), "the engine gave no reason");
  std::string advice;
  // A saved copy exists only from the moment the flash was to begin.
  if (ui::HasSavedNvBackup(workers.request())) {
    advice = "the calibration backup is kept in " +
             platform::PathText(ui::SavedBackupFolder(workers.request())) +
             "; the next velto update repairs the router from it";
  }
  if (!archived.empty()) {
    if (!advice.empty()) advice += "\n";
    advice += "calibration backup archived in " + platform::PathText(archived);
  }
  if (stopping && why.find("stop") != std::string::npos) {
    return ctx.Fail(kExitInterrupted, "stopped before the router was touched", advice);
  }
  return ctx.Fail(kExitFailure, "the update failed: " + why, advice);
}

int RunWatch(CommandContext& ctx, const UpdateOptions& options) {
  if (options.all) {
    InterruptGuard interrupt;
    return RunWatchAll(ctx, {options.package, options.timeout_s}, g_interrupted);
  }
  std::string location;
  if (const int status = CheckBinding(ctx, "watch", location); status != kExitOk) return status;
  std::string error;
  const fs::path package = CommandPackage(ctx, options.package, error);
  if (package.empty()) return ctx.Fail(kExitFailure, error);
  WorkerSetup setup(ctx, package, location);
  ScratchFolder work("velto-watch-");
  std::error_code ec;
  if (!LoadPackageConfig(setup.session().engine(), package, work.path(), work, error)) {
    return ctx.Fail(kExitFailure, error);
  }
  engine::DownloadRequest request;
  request.channel = ctx.options().channel;
  request.version_folder = fs::absolute(package, ec);
  request.nv_folder = work.path();
  if (ctx.options().port >= 0) request.port = ctx.port_number();
  InterruptGuard interrupt;
  ui::RouterWorkers workers(setup.Parts(ctx, false), request);
  workers.StartDetection();
  Heartbeat heartbeat(ctx, options.timeout_s);
  int shown = 0;
  bool found = false;
  while (!g_interrupted && !(heartbeat.TimedOut() && !found)) {
    const auto seen = workers.Sighting();
    found = found || !seen.version_text.empty();
    if (seen.cycles != shown) {
      shown = seen.cycles;
      nlohmann::ordered_json cycle{
          {"kind", "cycle"},
          {"cycle", seen.cycles},
          {"port", seen.port != 0 ? ctx.PortJson(seen.port) : nlohmann::ordered_json()},
          {"version", seen.version_text},
          {"imei", seen.imei},
          {"ready", seen.device_ready}};
      if (ctx.options().json) {
        std::cout << cycle.dump() << '\n' << std::flush;
      } else {
        std::cout << "cycle " << seen.cycles << ": port "
                  << (seen.port_label.empty() ? "-" : seen.port_label) << ", version "
                  << (seen.version_text.empty() ? "-" : seen.version_text) << '\n'
                  << std::flush;
      }
    }
    Sleep50();
  }
  workers.StopDetection();
  workers.JoinDetection();
  if (g_interrupted) return kExitOk;  // watching ends with Ctrl-C: that is its normal end
  return ctx.Fail(kExitNoRouter, "no router found in " + std::to_string(options.timeout_s) +
                                     " s (" + SeenSoFar(ctx) + ")");
}

}  // namespace

void RegisterUpdateCommands(CLI::App& app, CommandRunner& runner) {
  auto options = std::make_shared<UpdateOptions>();
  auto* update = app.add_subcommand(
      "update",
      "Find the router, back up its calibration, write the package into it and restore the "
      "calibration");
  update->add_flag("--yes,-y", options->yes, "Do not ask before updating");
  update->add_flag("--force", options->force,
                   "Repair a router that cannot tell who it is (one waiting in its download "
                   "mode) from the calibration saved for the last unfinished update");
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
    runner = [options](CommandContext& ctx) { return RunUpdate(ctx, *options); };
  });
  auto watch_options = std::make_shared<UpdateOptions>();
  auto* watch = app.add_subcommand(
      "watch", "Look for the router every few seconds and show its port and version until Ctrl-C");
  watch->add_flag("--all", watch_options->all,
                  "Show every router plugged in (up to eight), each at its own place, and those "
                  "plugged in later");
  watch->add_option("--package", watch_options->package,
                    "Package folder holding download.xml; the same as velto --package");
  watch
      ->add_option("--timeout", watch_options->timeout_s,
                   "Seconds to wait for a router before giving up (exit 69); default: until "
                   "Ctrl-C")
      ->check(CLI::NonNegativeNumber);
  watch->callback([&runner, watch_options] {
    runner = [watch_options](CommandContext& ctx) { return RunWatch(ctx, *watch_options); };
  });
}

}  // namespace velto::app
