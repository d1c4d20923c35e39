// velto update [--all]: the routers to update, each found at its own place and driven down the
// update road on its own channel; one confirmation, Ctrl-C for each, a result per router.
#include "app/router_updates.h"

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "app/channel_sinks.h"
#include "app/hint_texts.h"
#include "app/operation_setup.h"
#include "app/package_source.h"
#include "app/prompt_answer.h"
#include "app/router_places.h"
#include "app/step_renderer.h"
#include "app/terminal_board.h"
#include "app/update_advice.h"
#include "app/worker_host.h"
#include "host/port_discovery.h"
#include "platform/path_text.h"
#include "ui/router_workers.h"
#include "update/saved_backup.h"

namespace velto::app {
namespace {

// Whose saved calibration an update writes into a router: never another router's. One that
// cannot say who it is (waiting in its download mode) takes the only calibration that could be
// its; the road refuses when more than one could, and the engine checks the copy against what
// the router answers once it runs its firmware again, before any item is written.
constexpr engine::RestorePolicy kUpdateRestorePolicy{false, true};

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// One router of the run and everything that is its own.
struct RouterRun {
  std::string location;  // empty: the one router, whose place the system does not say
  int channel = 0;
  fs::path folder;  // its backup folder, with its saved copy
  std::unique_ptr<StepRenderer> renderer;
  std::unique_ptr<WorkerHost> host;
  std::unique_ptr<ui::RouterWorkers> workers;
  ui::RouterSighting seen;
  nlohmann::ordered_json port;  // as found: the port may be gone by the end
  bool ready = false;
  bool repair = false;      // found waiting in its download mode, with a copy to repair it from
  std::string repair_from;  // which copy, for the user
  std::string left_alone;   // why it is not updated (empty: it is)
  std::string waiting_on;   // left alone waiting in its download mode: on this port
  std::vector<update::RepairCandidate> waiting;  // and the calibrations waiting for a repair
  bool started = false;
  bool finished = false;
  bool stop_warned = false;
  update::Outcome outcome;
  Steady::time_point begin, end;

  std::string Name() const { return location.empty() ? std::string("the router") : location; }
};

// What the whole run shares: the command's choices and how it talks to the user.
struct RunContext {
  CommandContext& ctx;
  const UpdateOptions& options;
  std::atomic<bool>& interrupted;
  std::string package_text;
  nlohmann::ordered_json result;
  TerminalBoard* board = nullptr;

  // A message for the user: above the routers' lines while they are drawn.
  void Say(const std::string& text) const {
    if (board != nullptr) {
      board->PrintAbove("velto: " + text);
    } else {
      ctx.Note(text);
    }
  }
  // One router's message: named by its place when several are updated.
  void SayOf(const RouterRun& r, const std::string& text) const {
    Say(options.all ? r.Name() + ": " + text : text);
  }
};

std::string Seconds(Steady::duration d) {
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(1);
  s << std::chrono::duration<double>(d).count() << " s";
  return s.str();
}

std::string Cell(const std::string& text) {
  return text.empty() ? std::string("-") : text;
}

std::string ResultWord(const RouterRun& r) {
  if (!r.started) return "not updated";
  return update::ResultWord(r.outcome.result);
}

// The end table: one row per router, columns as wide as their widest cell.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> width;
  for (const auto& row : rows) {
    width.resize(std::max(width.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) width[i] = std::max(width[i], row[i].size());
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(width[i] - row[i].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

Answer Confirm(const std::vector<RouterRun>& runs, const RunContext& run) {
  if (!run.options.all) {
    const RouterRun& r = runs.front();
    std::cerr << "Update the router on " << r.seen.port_label << " from " << r.seen.version_text
              << " to " << run.package_text << "? Its calibration is backed up first. [y/N] "
              << std::flush;
    return ReadAnswer(run.interrupted);
  }
  std::cerr << "Update these routers to " << run.package_text
            << "? Each router's calibration is backed up first; routers plugged in from now on "
               "are not taken.\n";
  for (const auto& r : runs) {
    if (!r.left_alone.empty()) continue;
    std::cerr << "  " << Cell(r.location) << "  " << r.seen.port_label << "  "
              << Cell(r.seen.version_text) << "  IMEI " << Cell(r.seen.imei) << '\n';
  }
  std::cerr << "[y/N] " << std::flush;
  return ReadAnswer(run.interrupted);
}

int WholeSeconds(Steady::time_point since) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::seconds>(Steady::now() - since).count());
}

// The places of the routers to update: with --all every router plugged in now (waiting for the
// first), else the one named or the only one. An exit status when there is nothing to update.
int ChooseRouters(RunContext& run, std::vector<std::string>& locations) {
  CommandContext& ctx = run.ctx;
  const GlobalOptions& global = ctx.options();
  if (!run.options.all) {
    std::string location;
    if (const int status = CheckFollowedPort(ctx, "update", location); status != kExitOk)
      return status;
    if (const int status = ctx.RequireOneRouter(); status != kExitOk) return status;
    locations = {location.empty() ? global.at : location};
    // Locked before the detection talks to it; a router not plugged in yet is locked when its
    // port is first opened.
    if (!locations.front().empty()) {
      if (const auto holder = ctx.TryLockRouterAt(locations.front())) {
        return ctx.FailBusy("at " + locations.front(), *holder);
      }
    } else if (ctx.port_number() > 0) {
      return ctx.LockRouterOn(ctx.port_number());
    }
    return kExitOk;
  }
  if (!global.at.empty() || global.port >= 0 || !global.device.empty()) {
    return ctx.Fail(kExitUsage,
                    "update --all takes every router; --at, --port and --device name one",
                    "leave them out, or update the one router without --all");
  }
  // The routers are those present now: one plugged in later is not taken.
  const Steady::time_point looking = Steady::now();
  int next_note = 5;
  for (;;) {
    std::string problem;
    if (!PresentRouters(ctx, locations, problem)) return ctx.Fail(kExitUsage, problem);
    if (!locations.empty()) break;
    const int waited = WholeSeconds(looking);
    if (run.interrupted) return ctx.Fail(kExitInterrupted, "stopped; no router was touched");
    if (run.options.timeout_s > 0 && waited >= run.options.timeout_s) {
      return ctx.Fail(kExitNoRouter,
                      "no router found in " + std::to_string(run.options.timeout_s) + " s",
                      "velto ports shows what is plugged in");
    }
    if (waited >= next_note) {
      next_note += 5;
      ctx.Note("no router yet (" + std::to_string(waited) + " s, Ctrl-C to stop)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (locations.size() > static_cast<std::size_t>(engine::kChannels)) {
    std::string rest;
    for (std::size_t i = engine::kChannels; i < locations.size(); ++i) {
      rest += (rest.empty() ? "" : ", ") + locations[i];
    }
    ctx.Note(std::to_string(locations.size()) + " routers are plugged in; the first " +
             std::to_string(engine::kChannels) + " are updated and these left alone: " + rest);
    locations.resize(engine::kChannels);
  }
  return kExitOk;
}

// Watches every router's detection until each is ready, left alone, or the time is up. An exit
// status when the run ends here.
int DetectRouters(RunContext& run, std::vector<RouterRun>& runs,
                  const config::DownloadServiceConfig& config) {
  CommandContext& ctx = run.ctx;
  const auto stop_detection = [&runs] {
    for (auto& r : runs) r.workers->StopDetection();
    for (auto& r : runs) r.workers->JoinDetection();
  };
  const auto pending = update::AllPendingRestores(ctx.ArchiveRoot());
  const Steady::time_point detecting = Steady::now();
  int next_note = 5;
  for (;;) {
    bool all = true;
    // The one router's port was not opened: another velto process talks to it.
    if (const std::string holder = ctx.RefusedBy(); !run.options.all && !holder.empty()) {
      stop_detection();
      const std::string& place = runs.front().location;
      return ctx.FailBusy(place.empty() ? "" : "at " + place, holder);
    }
    for (auto& r : runs) {
      if (r.ready || !r.left_alone.empty()) continue;
      r.seen = r.workers->Sighting();
      // A router seen waiting in its download mode is locked before anything is decided for it.
      if (r.seen.download_port != 0) {
        if (const auto holder = ctx.TryLockRouterOn(r.seen.download_port)) {
          if (!run.options.all) {
            stop_detection();
            return ctx.FailBusy("on " + ctx.NamePort(r.seen.download_port).label, *holder);
          }
          r.left_alone = "it is in use by " + *holder;
          continue;
        }
      }
      if (r.seen.device_ready && !r.seen.version_text.empty()) {
        r.ready = true;
        continue;
      }
      if (r.seen.download_port == 0) {
        all = false;
        continue;
      }
      // A router whose flash did not finish: repaired from the copy saved for it or, with the
      // temporary folder gone and one router updated, from the one archive entry an unfinished
      // update left; else left as it is.
      engine::DownloadRequest folder;
      folder.nv_folder = r.folder;
      if (update::HasSavedNvBackup(folder)) {
        r.ready = r.repair = true;
        r.repair_from = "the copy saved for it (IMEI " + update::SavedBackupImei(folder) + ")";
      } else if (runs.size() == 1 && pending.size() == 1) {
        r.ready = r.repair = true;
        r.repair_from =
            "the backup its unfinished update archived, " + platform::PathText(pending.front());
      } else {
        r.waiting_on = ctx.NamePort(r.seen.download_port).label;
        for (const auto& w : update::WaitingCalibrations(ctx.ArchiveRoot(), {}, config)) {
          r.waiting.push_back({calibration::DescribeIdentity(w.owner), w.folder});
        }
        r.left_alone = "it waits in its download mode on " + r.waiting_on +
                       " and no calibration was saved here for it";
      }
    }
    if (all) break;
    if (run.interrupted) {
      stop_detection();
      return ctx.Fail(kExitInterrupted, run.options.all ? "stopped; no router was touched"
                                                        : "stopped; the router was not touched");
    }
    const int waited = WholeSeconds(detecting);
    if (run.options.timeout_s > 0 && waited >= run.options.timeout_s) {
      if (!run.options.all) {
        stop_detection();
        return ctx.Fail(kExitNoRouter,
                        "no router found in " + std::to_string(run.options.timeout_s) + " s (" +
                            SeenSoFar(ctx) + ")",
                        "velto ports shows what is plugged in");
      }
      for (auto& r : runs) {
        if (!r.ready && r.left_alone.empty()) r.left_alone = "it did not answer in time";
      }
      break;
    }
    if (waited >= next_note) {
      next_note += 5;
      if (run.options.all) {
        std::string waiting;
        for (const auto& r : runs) {
          if (!r.ready && r.left_alone.empty()) waiting += " " + r.Name();
        }
        ctx.Note("waiting for the router to answer at" + waiting + " (" + std::to_string(waited) +
                 " s, Ctrl-C to stop)");
      } else {
        std::string line =
            "no router yet: " + SeenSoFar(ctx) + " (" + std::to_string(waited) + " s";
        line += run.options.timeout_s > 0 ? " of " + std::to_string(run.options.timeout_s) + " s)"
                                          : ", Ctrl-C to stop)";
        ctx.Note(line);
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop_detection();
  return kExitOk;
}

// Starts every router's update and answers Ctrl-C for each until all have ended.
void DriveRouters(RunContext& run, std::vector<RouterRun>& runs) {
  for (auto& r : runs) {
    if (!r.left_alone.empty()) continue;
    r.begin = Steady::now();
    r.workers->SetUpdateRunning();
    r.workers->StartUpdate();
    r.started = true;
  }
  for (;;) {
    bool running = false;
    const bool ctrl_c = run.interrupted.exchange(false);
    for (auto& r : runs) {
      if (!r.started || r.finished) continue;
      if (r.workers->UpdateFinished()) {
        r.finished = true;
        r.end = Steady::now();
        r.outcome = r.workers->JoinUpdate();
        if (run.board != nullptr) {
          run.board->SetRow(static_cast<std::size_t>(r.channel),
                            ResultWord(r) + " in " + Seconds(r.end - r.begin));
        }
        continue;
      }
      running = true;
      if (!ctrl_c) continue;
      // A router still being looked at is left untouched; one whose modes are being changed,
      // flashed or restored finishes.
      if (r.workers->RequestUpdateStop()) {
        run.SayOf(r, "stopping once the router is found; it has not been touched");
      } else if (!r.stop_warned) {
        r.stop_warned = true;
        run.SayOf(r,
                  "the update cannot be stopped now: stopping in the middle would leave the "
                  "router without working firmware. Please wait.");
      }
    }
    if (!running) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// What the user does next about a router whose update failed.
std::string AdviceFor(const RunContext& run, RouterRun& r, const fs::path& archived) {
  // A saved copy exists only from the moment the flash was to begin.
  const engine::DownloadRequest request = r.workers->request();
  const fs::path saved =
      update::HasSavedNvBackup(request) ? update::SavedBackupFolder(request) : fs::path();
  return FinishAdvice(run.ctx.options(),
                      {r.outcome, r.location, saved, archived, run.options.package});
}

// The one router's result, as `velto update` reports it.
int ReportOne(RunContext& run, RouterRun& r) {
  CommandContext& ctx = run.ctx;
  const fs::path archived = ctx.options().simulate ? fs::path() : r.outcome.archived;
  if (!archived.empty()) run.result["archive"] = platform::PathText(archived);
  run.result["result"] = update::ResultCode(r.outcome);
  run.result["outcome"] = update::ResultWord(r.outcome.result);
  if (!r.outcome.version_after.empty()) run.result["version_after"] = r.outcome.version_after;
  ctx.AddResult(run.result);
  if (r.outcome.ok()) {
    // A router repaired from its download mode had no version to give.
    const std::string had =
        r.seen.version_text.empty() ? std::string() : " (it had " + r.seen.version_text + ")";
    std::string human =
        r.outcome.result == update::Result::kRepaired
            ? "The router is repaired: an update of it had not finished; it is flashed with " +
                  run.package_text + " and the calibration saved for it is restored" + had + ".\n"
            : "The router is updated to " + run.package_text + " and its calibration restored" +
                  had + ".\n";
    if (!archived.empty()) {
      human += "Calibration backup archived in " + platform::PathText(archived) + "\n";
    }
    ctx.Print(run.result, human);
    return kExitOk;
  }
  const std::string why = FailureText(r.outcome.failure, "the engine gave no reason");
  if (r.outcome.result == update::Result::kNoFit) {
    return ctx.Fail(kExitPackageMismatch, why + "; the router was not updated");
  }
  const std::string advice = AdviceFor(run, r, archived);
  if (r.outcome.stopped()) {
    return ctx.Fail(kExitInterrupted, "stopped before the router was touched", advice);
  }
  return ctx.Fail(kExitFailure, "the update failed: " + why, advice);
}

// Every router's result in a table, as `velto update --all` reports them.
int ReportAll(RunContext& run, std::vector<RouterRun>& runs) {
  CommandContext& ctx = run.ctx;
  nlohmann::ordered_json routers = nlohmann::ordered_json::array();
  std::vector<std::vector<std::string>> rows = {
      {"LOCATION", "IMEI", "BEFORE", "AFTER", "RESULT", "TIME", "ARCHIVE"}};
  std::vector<std::string> failed;
  std::string advice;  // what finishes each failed router, router by router
  for (auto& r : runs) {
    std::string why = r.left_alone;
    const fs::path archived = ctx.options().simulate ? fs::path() : r.outcome.archived;
    if (r.started && !r.outcome.ok()) {
      why = FailureText(r.outcome.failure, "the engine gave no reason");
      advice += (advice.empty() ? "" : "\n") + r.Name() + ":\n" + AdviceFor(run, r, archived);
    }
    const bool ok = r.started && r.outcome.ok();
    if (!ok) failed.push_back(r.Name() + " (" + why + ")");
    const std::string archive = archived.empty() ? std::string() : platform::PathText(archived);
    const std::string time = r.started ? Seconds(r.end - r.begin) : std::string();
    rows.push_back({Cell(r.location), Cell(r.seen.imei), Cell(r.seen.version_text),
                    Cell(r.outcome.version_after), ResultWord(r), Cell(time), Cell(archive)});
    nlohmann::ordered_json row;
    row["location"] = r.location;
    row["channel"] = r.channel;
    row["port"] = r.port;
    row["imei"] = r.seen.imei;
    row["version_before"] = r.seen.version_text;
    row["version_after"] = r.outcome.version_after;
    row["result"] = ResultWord(r);
    row["ok"] = ok;
    if (r.started) row["seconds"] = std::chrono::duration<double>(r.end - r.begin).count();
    if (!archive.empty()) row["archive"] = archive;
    if (!ok) row["error"] = why;
    routers.push_back(row);
  }
  run.result["routers"] = routers;
  ctx.AddResult(run.result);
  ctx.Print(run.result, Table(rows));
  if (failed.empty()) return kExitOk;
  std::string names;
  for (const auto& f : failed) names += "\n" + f;
  return ctx.Fail(kExitFailure,
                  std::to_string(failed.size()) + " of " + std::to_string(runs.size()) +
                      (runs.size() == 1 ? " router was" : " routers were") + " not updated",
                  names.substr(1) + (advice.empty() ? "" : "\n" + advice));
}

// Everything of one router's own before its detection starts: its backup folder, its renderer,
// its host parts (discovery kept to its place), its workers. An exit status when it cannot be.
int PrepareRouter(RunContext& run, RouterRun& r, engine::CDownloadService& engine,
                  ChannelSinks& sinks, const fs::path& package, const fs::path& home,
                  const std::vector<std::string>& locations, std::size_t row) {
  CommandContext& ctx = run.ctx;
  const GlobalOptions& global = ctx.options();
  const UpdateOptions& options = run.options;
  std::error_code ec;
  // With several routers, each one's backup and saved copy in a folder of its own, named by
  // its place: a router whose flash did not finish gives no IMEI, and the next run must still
  // find its copy.
  r.folder = home;
  // A router another velto process talks to is left to it, its folder untouched.
  if (options.all && !r.location.empty()) {
    if (const auto holder = ctx.TryLockRouterAt(r.location)) {
      r.left_alone = "it is in use by " + *holder;
      r.folder = home / LocationFolderName(r.location);
    }
  }
  if (options.all && !r.location.empty() && r.left_alone.empty()) {
    std::string note;
    r.folder = LocationBackupFolder(home, r.location, locations, note);
    if (!note.empty()) run.SayOf(r, note);
  }
  if (r.left_alone.empty()) fs::create_directories(r.folder, ec);
  if (ec) {
    return ctx.Fail(kExitFailure,
                    "cannot create " + platform::PathText(r.folder) + ": " + ec.message());
  }
  if (options.all) engine.Session(r.channel).SetBackupFolder(platform::PathText(r.folder));
  RendererOptions shown;
  shown.json = global.json;
  shown.events = true;
  shown.verbose = global.verbose;
  shown.terminal = !global.json && StderrIsTerminal();
  if (options.all) {
    shown.location = r.Name();
    shown.board = run.board;
    shown.board_row = row;
    shown.terminal = run.board != nullptr;
  }
  r.renderer = std::make_unique<StepRenderer>(std::cout, std::cerr, shown);
  // The download writes its images between 20 and 80 percent: the rate and the time left.
  r.renderer->SetStreamedBytes(engine.config().total_image_bytes, 20, 80);
  sinks.Set(r.channel, r.renderer.get());
  const std::string name = r.Name();
  const bool all = options.all;
  const RunContext* said = &run;
  r.host = std::make_unique<WorkerHost>(
      engine, ctx.MakeHostDevices(), global.device_dir, package, ctx.clock(),
      [name, all, said](const std::string& line) { said->Say(all ? name + ": " + line : line); },
      r.channel);
  if (!options.all) ctx.KeepToRouterLocation(r.host->discovery());
  if (!r.location.empty()) r.host->discovery().SetRouterLocation(r.location);
  ui::WorkerParts parts = r.host->Parts(&sinks);
  parts.restore_policy = kUpdateRestorePolicy;
  parts.archive_root = ctx.ArchiveRoot();
  parts.port_name = [&ctx](int number) { return ctx.NamePort(number).label; };
  parts.read_version_after = true;
  // The router the user named is the only one looked at.
  if (global.port >= 0) parts.pinned_port = ctx.port_number();
  engine::DownloadRequest request;
  request.channel = r.channel;
  request.version_folder = fs::absolute(package, ec);
  request.nv_folder = r.folder;
  if (global.port >= 0) request.port = ctx.port_number();
  r.workers = std::make_unique<ui::RouterWorkers>(parts, request);
  return kExitOk;
}

// Says what was found of each router before the confirmation: where it is, its version and IMEI,
// or that it is repaired, or why it is left alone. `any`: whether one is to be updated. An exit
// status when the one router of `update` cannot be.
int AnnounceRouters(RunContext& run, std::vector<RouterRun>& runs, bool& any) {
  CommandContext& ctx = run.ctx;
  const UpdateOptions& options = run.options;
  for (auto& r : runs) {
    if (!r.left_alone.empty()) {
      if (!options.all) {
        return ctx.Fail(kExitFailure,
                        "the router on " + r.waiting_on +
                            " waits in its download mode and no calibration was saved here for it",
                        DownloadModeAdvice(ctx.options(), r.location, options.package, r.waiting));
      }
      ctx.Note(r.Name() + ": not updated: " + r.left_alone +
               (r.waiting_on.empty() ? std::string() : " (velto backups lists what was archived)"));
      continue;
    }
    r.seen = r.workers->Sighting();
    // The same router may have come back at another place: its IMEI is locked too.
    if (const auto holder = ctx.TryLockImei(r.seen.imei)) {
      if (!options.all) return ctx.FailBusy("with IMEI " + r.seen.imei, *holder);
      r.left_alone = "it is in use by " + *holder;
      ctx.Note(r.Name() + ": not updated: " + r.left_alone);
      continue;
    }
    any = true;
    if (r.repair) {
      r.seen.port = r.seen.download_port;
      r.seen.port_label = ctx.NamePort(r.seen.download_port).label;
      run.SayOf(r, std::string(options.all ? "found" : "router found") + " on " +
                       r.seen.port_label +
                       " in its download mode: an update of it did not finish. It is flashed and "
                       "its calibration restored from " +
                       r.repair_from);
    } else {
      run.SayOf(r, std::string(options.all ? "found" : "router found") + " on " +
                       r.seen.port_label + ": version " + r.seen.version_text + ", IMEI " +
                       (r.seen.imei.empty() ? "unknown" : r.seen.imei));
    }
    r.port = ctx.PortJson(r.seen.port);
  }
  if (!options.all) {
    RouterRun& r = runs.front();
    run.result["port"] = r.port;
    run.result["version"] = r.seen.version_text;
    run.result["imei"] = r.seen.imei;
    ctx.AddResult(run.result);
  }
  return kExitOk;
}

}  // namespace

int RunRouterUpdates(CommandContext& ctx, const UpdateOptions& options,
                     std::atomic<bool>& interrupted) {
  const GlobalOptions& global = ctx.options();
  RunContext run{ctx, options, interrupted, {}, {}, nullptr};
  if (!options.yes && !StdinIsTerminal()) {
    return ctx.Fail(kExitUsage, "update: no terminal to confirm on",
                    "pass --yes to update without asking");
  }
  std::vector<std::string> locations;
  if (!options.all) {
    if (const int status = ChooseRouters(run, locations); status != kExitOk) return status;
  }
  std::string error;
  const fs::path package = CommandPackage(ctx, options.package, error);
  if (package.empty()) return ctx.Fail(kExitFailure, error);
  run.package_text = CommandPackageLabel(global, options.package, package);
  run.result["package"] = run.package_text;
  ctx.AddResult(run.result);
  const fs::path home = ctx.BackupHome();
  std::error_code ec;
  fs::create_directories(home, ec);
  if (ec) {
    return ctx.Fail(kExitFailure,
                    "cannot create " + platform::PathText(home) + ": " + ec.message());
  }
  if (options.all) {
    if (const int status = ChooseRouters(run, locations); status != kExitOk) return status;
  }

  engine::CDownloadService engine(ctx.ports(), ctx.clock());
  ChannelSinks sinks;
  const ScopedSink reporting(engine, &sinks);
  if (!global.spc.empty()) {
    for (int c = 0; c < engine::kChannels; ++c)
      engine.packet(c).SetServiceProgrammingCode(global.spc);
  }
  ScratchFolder work("velto-update-");
  if (!LoadPackageConfig(engine, package, home, work, error)) return ctx.Fail(kExitFailure, error);
  // Checked once before any router is looked at, so that a package that lacks a file never
  // costs a router its reset; the road checks it again for the dialog.
  if (const auto problem = engine.PackageProblem()) {
    return ctx.Fail(kExitFailure,
                    run.package_text + " lacks a file the update needs (" + problem->sentence +
                        "); no router was touched",
                    "velto config show lists the files it should hold");
  }
  // Set once, before the routers' threads share it.
  engine.SetRestorePolicy(kUpdateRestorePolicy);

  // On a terminal every router of several keeps one line, redrawn in place, and messages go
  // above them; one router has its own progress line.
  std::unique_ptr<TerminalBoard> board;
  if (options.all && !global.json && StderrIsTerminal()) {
    board = std::make_unique<TerminalBoard>(std::cerr, locations.size());
    run.board = board.get();
  }
  // After the board and what prints through it: the routers' threads end before either goes.
  std::vector<RouterRun> runs(locations.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    RouterRun& r = runs[i];
    r.location = locations[i];
    r.channel = options.all ? static_cast<int>(i) : global.channel;
    if (const int status = PrepareRouter(run, r, engine, sinks, package, home, locations, i);
        status != kExitOk) {
      return status;
    }
  }

  if (options.all) {
    ctx.Note("looking at " + std::to_string(runs.size()) +
             (runs.size() == 1 ? " router" : " routers") + " (Ctrl-C to stop)");
  } else {
    ctx.Note("looking for the router (Ctrl-C to stop)");
  }
  for (auto& r : runs) {
    if (r.left_alone.empty()) r.workers->StartDetection();
  }
  if (const int status = DetectRouters(run, runs, engine.config()); status != kExitOk) {
    return status;
  }

  bool any = false;
  if (const int status = AnnounceRouters(run, runs, any); status != kExitOk) return status;
  if (any && !options.yes) {
    const Answer answer = Confirm(runs, run);
    if (answer == Answer::kStopped) {
      std::cerr << '\n';
      return ctx.Fail(kExitInterrupted, options.all ? "stopped at the prompt; no router was touched"
                                                    : "stopped at the prompt; the router was not "
                                                      "touched");
    }
    if (answer == Answer::kNo)
      return ctx.Fail(kExitDeclined, "not updated: declined at the prompt");
  }

  if (board) {
    for (auto& r : runs) {
      board->SetLabel(static_cast<std::size_t>(r.channel),
                      r.Name() + (r.seen.imei.empty() ? "" : " " + r.seen.imei));
      if (!r.left_alone.empty()) board->SetRow(static_cast<std::size_t>(r.channel), "not updated");
    }
    board->Open();
  }
  DriveRouters(run, runs);
  run.board = nullptr;
  board.reset();
  for (auto& r : runs) {
    if (r.started) r.renderer->Finish();
  }
  // A stop asked for while routers could not be left (being flashed or restored): each was
  // finished, and the run still ends as a stopped one, so that whoever asked (a script, a
  // service manager) sees that the stop was taken.
  const bool stop_asked =
      std::any_of(runs.begin(), runs.end(), [](const RouterRun& r) { return r.stop_warned; });
  if (stop_asked) run.result["stop_requested"] = true;
  const int status = options.all ? ReportAll(run, runs) : ReportOne(run, runs.front());
  if (!stop_asked || status != kExitOk) return status;
  ctx.Note(options.all ? "stopped as asked, once every router being updated was finished"
                       : "stopped as asked, once the router was finished");
  return kExitInterrupted;
}

}  // namespace velto::app
