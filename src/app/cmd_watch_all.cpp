// velto watch --all: every router plugged in, each looked for at its own place on its own channel,
// its port, version and IMEI shown as its detection sees them; routers plugged in later join, up
// to eight. Nothing is written to any router.
#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/channel_sinks.h"
#include "app/operation_setup.h"
#include "app/package_source.h"
#include "app/router_places.h"
#include "app/worker_host.h"
#include "host/work_folder.h"
#include "ui/router_workers.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// One router being watched and what is its own.
struct Watched {
  // The place PresentRouters reported; it is also the key that later reports are matched against.
  std::string location;
  // The size of `watched` when this router joined, 0 up to kChannels - 1. Routers that go away
  // keep their entry, so a channel is never handed out twice.
  int channel = 0;
  std::unique_ptr<WorkerHost> host;
  std::unique_ptr<ui::RouterWorkers> workers;
  int shown = 0;  // the detection cycle last shown
  // Starts true because a router is added only when it is reported; each change prints one gone or
  // back line.
  bool present = true;

  std::string Name() const { return location.empty() ? std::string("the router") : location; }
};

}  // namespace

// Each 500 ms it asks which routers are present, reports those that left or came back, and starts
// a detection worker for each new location. Every 50 ms it prints new cycles. All workers share
// one engine, one package configuration and one scratch folder.
int RunWatchAll(CommandContext& ctx, const WatchAllOptions& options,
                std::atomic<bool>& interrupted) {
  const GlobalOptions& global = ctx.options();
  if (!global.at.empty() || global.port >= 0 || !global.device.empty()) {
    return ctx.Fail(kExitUsage,
                    "watch --all shows every router; --at, --port and --device name one",
                    "leave them out, or watch the one router without --all");
  }
  std::string error;
  const fs::path package = CommandPackage(ctx, options.package, error);
  if (package.empty()) return ctx.Fail(kExitFailure, error);
  engine::CDownloadService engine(ctx.ports(), ctx.clock());
  // Detection's notifications are not shown: each router's line says what it found.
  ChannelSinks quiet;
  // `quiet` is declared first, so it outlives the engine's use of it as sink.
  const ScopedSink reporting(engine, &quiet);
  ScratchFolder work("velto-watch-");
  if (!LoadPackageConfig(engine, package, work.path(), work, error)) {
    return ctx.Fail(kExitFailure, error);
  }
  std::error_code ec;
  const fs::path version_folder = fs::absolute(package, ec);

  // Declared before the routers: their threads may still print while they stop.
  std::mutex print_mu;
  // Lines from this thread and from every host's log callback take the one lock, so lines from
  // different routers never interleave mid-line.
  const auto print = [&print_mu](const std::string& line) {
    std::lock_guard lock(print_mu);
    std::cout << line << '\n' << std::flush;
  };
  std::vector<std::unique_ptr<Watched>> watched;
  // All workers are told to stop before any is joined, so they wind down together rather than one
  // after another.
  const auto stop_all = [&watched] {
    for (auto& w : watched) w->workers->StopDetection();
    for (auto& w : watched) w->workers->JoinDetection();
  };
  const auto event = [&](const Watched& w, const std::string& kind) {
    nlohmann::ordered_json j{{"kind", kind}, {"location", w.location}, {"channel", w.channel}};
    return j;
  };

  ctx.Note("watching every router (Ctrl-C to stop)");
  const Steady::time_point start = Steady::now();
  // A default time_point is the clock's epoch, so the first pass looks at once.
  Steady::time_point next_look;
  bool told_too_many = false, told_problem = false, found = false;
  while (!interrupted) {
    if (Steady::now() >= next_look) {
      next_look = Steady::now() + std::chrono::milliseconds(500);
      std::vector<std::string> locations;
      std::string problem;
      // A failure is noted once until a look succeeds again, and the list is emptied, so every
      // watched router is reported gone.
      if (!PresentRouters(ctx, locations, problem)) {
        if (!told_problem) ctx.Note(problem);
        told_problem = true;
        locations.clear();
      } else {
        told_problem = false;
      }
      for (auto& w : watched) {
        const bool here =
            std::find(locations.begin(), locations.end(), w->location) != locations.end();
        if (here == w->present) continue;
        w->present = here;
        if (global.json) {
          print(event(*w, here ? "back" : "gone").dump());
        } else {
          print(w->Name() + (here ? ": plugged in again" : ": gone"));
        }
      }
      for (const auto& location : locations) {
        const bool known = std::any_of(watched.begin(), watched.end(),
                                       [&](const auto& w) { return w->location == location; });
        if (known) continue;
        // With kChannels of 8, a ninth new location is skipped and noted once. It is checked again
        // on each look but never joins, because gone routers keep their entries.
        if (watched.size() >= static_cast<std::size_t>(engine::kChannels)) {
          if (!told_too_many) {
            ctx.Note("more than " + std::to_string(engine::kChannels) +
                     " routers are plugged in; the first ones found are shown");
          }
          told_too_many = true;
          continue;
        }
        auto w = std::make_unique<Watched>();
        w->location = location;
        w->channel = static_cast<int>(watched.size());
        const std::string name = w->Name();
        w->host = std::make_unique<WorkerHost>(
            engine, ctx.MakeHostDevices(), global.device_dir, package, ctx.clock(),
            [name, &print](const std::string& line) { print(name + ": " + line); }, w->channel);
        // An empty location leaves discovery without a router location.
        if (!location.empty()) w->host->discovery().SetRouterLocation(location);
        engine::DownloadRequest request;
        request.channel = w->channel;
        request.version_folder = version_folder;
        request.nv_folder = work.path();
        w->workers = std::make_unique<ui::RouterWorkers>(w->host->Parts(&quiet), request);
        w->workers->StartDetection();
        // Added only after its detection started, so every entry stop_all reaches has a running
        // worker.
        watched.push_back(std::move(w));
      }
    }
    for (auto& w : watched) {
      const auto seen = w->workers->Sighting();
      if (seen.cycles == w->shown) continue;
      w->shown = seen.cycles;
      found = found || !seen.version_text.empty();
      if (global.json) {
        auto j = event(*w, "cycle");
        j["cycle"] = seen.cycles;
        j["port"] = seen.port != 0 ? ctx.PortJson(seen.port) : nlohmann::ordered_json();
        j["version"] = seen.version_text;
        j["imei"] = seen.imei;
        j["ready"] = seen.device_ready;
        print(j.dump());
      } else {
        print(w->Name() + ": cycle " + std::to_string(seen.cycles) + ": port " +
              (seen.port_label.empty() ? "-" : seen.port_label) + ", version " +
              (seen.version_text.empty() ? "-" : seen.version_text) + ", IMEI " +
              (seen.imei.empty() ? "-" : seen.imei));
      }
    }
    // Once any router reported a version, `found` stays true and the timeout no longer applies.
    if (options.timeout_s > 0 && !found &&
        Steady::now() - start >= std::chrono::seconds(options.timeout_s)) {
      // The workers are stopped and joined before the failure return destroys them and the scratch
      // folder.
      stop_all();
      return ctx.Fail(kExitNoRouter,
                      "no router found in " + std::to_string(options.timeout_s) + " s",
                      "velto ports shows what is plugged in");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop_all();
  return kExitOk;  // watching ends with Ctrl-C: that is its normal end
}

}  // namespace velto::app
