// velto watch [--all]: the detection worker alone, showing what it sees each cycle until Ctrl-C.
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "app/cli.h"
#include "app/engine_session.h"
#include "app/interrupt.h"
#include "app/operation_setup.h"
#include "app/package_source.h"
#include "app/router_places.h"
#include "app/worker_host.h"
#include "ui/router_workers.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;

// Filled in by the parser through the shared pointer made in RegisterWatchCommand, and read once
// by RunWatch when the command runs.
struct WatchOptions {
  bool all = false;  // every router, each at its own place
  std::string package;
  int timeout_s = 0;  // waiting for a router: 0 waits until Ctrl-C
};

// Runs one router's detection and prints a line each time its cycle count changes, polling every
// 50 ms; returns kExitOk on Ctrl-C and kExitNoRouter when the timeout passes with no version seen.
int RunWatch(CommandContext& ctx, const WatchOptions& options) {
  InterruptGuard interrupt;
  std::atomic<bool>& interrupted = interrupt.flag();
  // --all hands over before the port check and the package load; RunWatchAll rejects --at, --port
  // and --device and loads the package itself.
  if (options.all) return RunWatchAll(ctx, {options.package, options.timeout_s}, interrupted);
  std::string location;
  // A non-OK status goes straight back; on success `location` may name the router's place or stay
  // empty.
  if (const int status = CheckFollowedPort(ctx, "watch", location); status != kExitOk) {
    return status;
  }
  std::string error;
  const fs::path package = CommandPackage(ctx, options.package, error);
  if (package.empty()) return ctx.Fail(kExitFailure, error);
  EngineSession session(ctx);
  // The host's log lines go to standard error with a "velto: " prefix, so standard output carries
  // only the cycle lines.
  WorkerHost host(session.engine(), ctx.MakeHostDevices(), ctx.options().device_dir, package,
                  ctx.clock(),
                  [](const std::string& line) { std::cerr << "velto: " << line << '\n'; });
  ctx.KeepToRouterLocation(host.discovery());
  if (!location.empty()) host.discovery().SetRouterLocation(location);
  // Declared before the workers so it is destroyed after them, since request.nv_folder points into
  // it.
  ScratchFolder work("velto-watch-");
  std::error_code ec;
  if (!LoadPackageConfig(session.engine(), package, work.path(), work, error)) {
    return ctx.Fail(kExitFailure, error);
  }
  engine::DownloadRequest request;
  request.channel = ctx.options().channel;
  request.version_folder = fs::absolute(package, ec);
  request.nv_folder = work.path();
  if (ctx.options().port >= 0) request.port = ctx.port_number();
  ui::WorkerParts parts = host.Parts(&session.renderer());
  parts.archive_root = ctx.ArchiveRoot();
  parts.port_name = [&ctx](int number) { return ctx.NamePort(number).label; };
  // The router the user named is the only one looked at.
  if (ctx.options().port >= 0) parts.pinned_port = ctx.port_number();
  ui::RouterWorkers workers(parts, request);
  workers.StartDetection();
  const auto start = std::chrono::steady_clock::now();
  // Always false when timeout_s is 0. With --timeout 10 it turns true 10 s after detection
  // started.
  const auto timed_out = [&] {
    return options.timeout_s > 0 &&
           std::chrono::steady_clock::now() - start >= std::chrono::seconds(options.timeout_s);
  };
  int shown = 0;
  bool found = false;
  // The timeout ends the loop only while no version has been seen; once any cycle reports one,
  // only Ctrl-C stops the watch.
  while (!interrupted && !(timed_out() && !found)) {
    const auto seen = workers.Sighting();
    found = found || !seen.version_text.empty();
    // Only a new cycle count prints, so a cycle seen across several 50 ms polls shows once, and a
    // jump from 3 to 5 prints just cycle 5.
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
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Stop, then join, so the detection thread has ended before the workers and the scratch folder
  // are destroyed.
  workers.StopDetection();
  workers.JoinDetection();
  if (interrupted) return kExitOk;  // watching ends with Ctrl-C: that is its normal end
  // Reaching here without the flag means the timeout ended the loop, which happens only with no
  // version found.
  return ctx.Fail(kExitNoRouter, "no router found in " + std::to_string(options.timeout_s) +
                                     " s (" + SeenSoFar(ctx) + ")");
}

}  // namespace

// The shared options are captured by both the callback and the runner, so the values the parser
// writes are the ones RunWatch reads; the callback only chooses the runner and does not run it.
void RegisterWatchCommand(CLI::App& app, CommandRunner& runner) {
  auto watch_options = std::make_shared<WatchOptions>();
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
