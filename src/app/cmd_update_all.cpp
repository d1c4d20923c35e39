// velto update --all: the routers present at the start, each found at its own place on the USB,
// each on its own channel with its own discovery, backup folder, workers and result; a table at
// the end. One router's failure stops none of the others.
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
#include "app/step_renderer.h"
#include "app/terminal_board.h"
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
using Steady = std::chrono::steady_clock;

// One router of the run and everything that is its own.
struct RouterRun {
  std::string location;  // empty: the one router present, whose place the system does not say
  int channel = 0;
  // Members are destroyed in reverse order, so workers, which are built from host's parts, go
  // before host, and host goes before renderer.
  std::unique_ptr<StepRenderer> renderer;
  std::unique_ptr<WorkerHost> host;
  std::unique_ptr<ui::RouterWorkers> workers;
  // The latest sighting. It is overwritten on each detection pass and once more after detection
  // stops.
  ui::RouterSighting seen;
  nlohmann::ordered_json port;  // as found: the port may be gone by the end
  // Set when the router answered with a version, or when it was taken for repair.
  bool ready = false;
  bool repair = false;     // found waiting in its download mode, with a saved copy
  std::string left_alone;  // why it is not updated (empty: it is)
  // Set only for runs that StartUpdate began; every run ends either started or with a reason in
  // left_alone.
  bool started = false;
  bool finished = false;
  bool stop_warned = false;
  // Stays a failure until JoinUpdate gives the real code.
  std::int32_t code = ui::kResultFailure;
  Steady::time_point begin, end;
  std::string version_after;

  std::string Name() const { return location.empty() ? std::string("the router") : location; }
};

// Fixed to one decimal place; for example, 12.345 seconds gives "12.3 s".
std::string Seconds(Steady::duration d) {
  std::ostringstream s;
  s.setf(std::ios::fixed);
  s.precision(1);
  s << std::chrono::duration<double>(d).count() << " s";
  return s.str();
}

std::string ResultWord(const RouterRun& r) {
  // A reason to leave the router alone outranks the code, since such a run never starts and keeps
  // the default failure code.
  if (!r.left_alone.empty()) return "not updated";
  if (r.code == ui::kResultSuccess) return r.repair ? "repaired" : "updated";
  if (r.code == ui::kResultPackageMismatch) return "package does not fit";
  return "failed";
}

std::string Cell(const std::string& text) {
  // Empty cells print as "-", so the table's columns stay lined up.
  return text.empty() ? std::string("-") : text;
}

// The end table: one row per router, columns as wide as their widest cell.
std::string Table(const std::vector<std::vector<std::string>>& rows) {
  // Widths grow to the longest row, and each column is as wide as its widest cell. For example,
  // with "LOCATION" (8) as the widest cell, "1-2" is followed by 8 - 3 + 2 = 7 spaces; the last
  // cell gets no padding.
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

// Prompts on stderr and lists only routers that are to be updated. End of input declines, and only
// "y", "Y" or "yes" accepts.
bool Confirm(const std::vector<RouterRun>& runs, const std::string& package) {
  std::cerr << "Update these routers to " << package
            << "? Each router's calibration is backed up first; routers plugged in from now on "
               "are not taken.\n";
  for (const auto& r : runs) {
    if (!r.left_alone.empty()) continue;
    std::cerr << "  " << Cell(r.location) << "  " << r.seen.port_label << "  "
              << Cell(r.seen.version_text) << "  IMEI " << Cell(r.seen.imei) << '\n';
  }
  std::cerr << "[y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace

// Returns true with no locations when the system gives no port list, so the caller keeps waiting.
// It returns false only when a router without a location shares the USB with others. A single
// router with an empty location is taken.
bool PresentRouters(const CommandContext& ctx, std::vector<std::string>& locations,
                    std::string& problem) {
  OperationDiscovery host(ctx);
  locations.clear();
  const auto ports = host.discovery().Ports();
  if (!ports) return true;
  const auto routers = host::RoutersByLocation(*ports);
  for (const auto& r : routers) {
    if (r.location.empty() && routers.size() > 1) {
      problem =
          "several routers are plugged in and the system does not say where some of them are; "
          "they could not be told apart after their restarts";
      return false;
    }
    locations.push_back(r.location);
  }
  return true;
}

// Each byte outside letters, digits, '-', '.' and '_' becomes '_', including each byte of a
// multibyte character. For example, "1-2:3" becomes "1-2_3".
std::string LocationFolderName(const std::string& location) {
  std::string name = location;
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_';
    if (!plain) c = '_';
  }
  // "." and ".." name folders already there.
  if (name.find_first_not_of('.') == std::string::npos) name = "at_" + name;
  return name;
}

int RunUpdateAll(CommandContext& ctx, const UpdateAllOptions& options,
                 std::atomic<bool>& interrupted) {
  const GlobalOptions& global = ctx.options();
  // Any option that names one router is refused, since every router present is taken; a port of 0
  // or more counts as given.
  if (!global.at.empty() || global.port >= 0 || !global.device.empty()) {
    return ctx.Fail(kExitUsage,
                    "update --all takes every router; --at, --port and --device name one",
                    "leave them out, or update the one router without --all");
  }
  // Without --yes the prompt needs a terminal on stdin, so a script without one is refused up
  // front.
  if (!options.yes && !StdinIsTerminal()) {
    return ctx.Fail(kExitUsage, "update: no terminal to confirm on",
                    "pass --yes to update without asking");
  }
  std::string error;
  const fs::path package = CommandPackage(ctx, options.package, error);
  if (package.empty()) return ctx.Fail(kExitFailure, error);
  // A package given by path is shown by that path; otherwise by the label of the default package.
  const std::string package_text = !options.package.empty() || !global.package_dir.empty()
                                       ? "the package in " + platform::PathText(package)
                                       : PackageLabel(global);
  nlohmann::ordered_json result;
  result["package"] = package_text;
  ctx.AddResult(result);
  const fs::path home = ctx.BackupHome();
  std::error_code ec;
  // Failure to create the backup home ends the run before any router is looked at.
  fs::create_directories(home, ec);
  if (ec) {
    return ctx.Fail(kExitFailure,
                    "cannot create " + platform::PathText(home) + ": " + ec.message());
  }

  // The routers are those present now: one plugged in later is not taken.
  std::vector<std::string> locations;
  const Steady::time_point looking = Steady::now();
  int next_note = 5;
  // Polls every 100 ms until at least one router is present. An interrupt is checked before the
  // timeout, and a timeout of 0 waits forever. Notes come at 5, 10, 15 s and so on.
  for (;;) {
    std::string problem;
    if (!PresentRouters(ctx, locations, problem)) {
      return ctx.Fail(kExitUsage, problem, "update them one at a time with --port");
    }
    if (!locations.empty()) break;
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Steady::now() - looking);
    if (interrupted) return ctx.Fail(kExitInterrupted, "stopped; no router was touched");
    if (options.timeout_s > 0 && waited.count() >= options.timeout_s) {
      return ctx.Fail(kExitNoRouter,
                      "no router found in " + std::to_string(options.timeout_s) + " s",
                      "velto ports shows what is plugged in");
    }
    if (waited.count() >= next_note) {
      next_note += 5;
      ctx.Note("no router yet (" + std::to_string(waited.count()) + " s, Ctrl-C to stop)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Routers past kChannels are named and left out; the first ones in RoutersByLocation order keep
  // the channels.
  if (locations.size() > static_cast<std::size_t>(engine::kChannels)) {
    std::string rest;
    for (std::size_t i = engine::kChannels; i < locations.size(); ++i) {
      rest += (rest.empty() ? "" : ", ") + locations[i];
    }
    ctx.Note(std::to_string(locations.size()) + " routers are plugged in; the first " +
             std::to_string(engine::kChannels) + " are updated and these left alone: " + rest);
    locations.resize(engine::kChannels);
  }

  engine::CDownloadService engine(ctx.ports(), ctx.clock());
  ChannelSinks sinks;
  // Engine reports are routed to sinks, which sends each channel to the renderer set for it below.
  const ScopedSink reporting(engine, &sinks);
  if (!global.spc.empty()) {
    // The code is set on every channel, whether or not a router uses it.
    for (int c = 0; c < engine::kChannels; ++c)
      engine.packet(c).SetServiceProgrammingCode(global.spc);
  }
  ScratchFolder work("velto-update-");
  if (!LoadPackageConfig(engine, package, home, work, error)) return ctx.Fail(kExitFailure, error);
  // Checked once before the routers' threads start: what the check settles in the shared
  // configuration is then only read by them.
  if (!engine.CheckPackageFiles()) {
    return ctx.Fail(kExitFailure,
                    package_text + " lacks a file the update needs; no router was touched",
                    "velto config show lists the files it should hold");
  }
  // A router that cannot tell who it is takes a saved copy only on the user's word; set once,
  // before the routers' threads share it.
  engine.SetRestorePolicy({false, options.force});

  // On a terminal every router keeps one line, redrawn in place, and messages go above them.
  std::unique_ptr<TerminalBoard> board;
  // One row per location, only for text output to a terminal on stderr.
  if (!global.json && StderrIsTerminal()) {
    board = std::make_unique<TerminalBoard>(std::cerr, locations.size());
  }
  // Messages print above the board's rows when there is a board, and as notes otherwise.
  const auto say = [&board, &ctx](const std::string& text) {
    if (board) {
      board->PrintAbove("velto: " + text);
    } else {
      ctx.Note(text);
    }
  };
  // After the board and what prints through it: the routers' threads end before either goes.
  std::vector<RouterRun> runs(locations.size());
  for (std::size_t i = 0; i < runs.size(); ++i) {
    RouterRun& r = runs[i];
    r.location = locations[i];
    // The channel is the index, so it also serves as the board row used by SetLabel and SetRow.
    r.channel = static_cast<int>(i);
    // Each router's backup and saved copy in a folder of its own, named by its place: a router
    // whose flash did not finish gives no IMEI, and the next run must still find its copy.
    const fs::path folder = r.location.empty() ? home : home / LocationFolderName(r.location);
    // Creating a folder that already exists gives no error.
    fs::create_directories(folder, ec);
    if (ec) {
      return ctx.Fail(kExitFailure,
                      "cannot create " + platform::PathText(folder) + ": " + ec.message());
    }
    engine.SetBackupFolder(r.channel, platform::PathText(folder));
    RendererOptions shown;
    shown.json = global.json;
    shown.events = true;
    shown.verbose = global.verbose;
    shown.location = r.Name();
    shown.terminal = board != nullptr;
    shown.board = board.get();
    shown.board_row = i;
    r.renderer = std::make_unique<StepRenderer>(std::cout, std::cerr, shown);
    r.renderer->SetStreamedBytes(engine.config().total_image_bytes, 20, 80);
    // Sends this channel's engine reports to this router's renderer.
    sinks.Set(r.channel, r.renderer.get());
    const std::string name = r.Name();
    // Each router gets its own host devices. Its worker lines are prefixed with its name and go
    // through say.
    r.host = std::make_unique<WorkerHost>(
        engine, ctx.MakeHostDevices(), global.device_dir, package, ctx.clock(),
        [name, &say](const std::string& line) { say(name + ": " + line); }, r.channel);
    // Only a known location is set; the lone router without one is found without it.
    if (!r.location.empty()) r.host->discovery().SetRouterLocation(r.location);
    ui::WorkerParts parts = r.host->Parts(&sinks);
    parts.restore_policy = {false, options.force};
    parts.archive_root = ctx.ArchiveRoot();
    parts.port_name = [&ctx](int number) { return ctx.NamePort(number).label; };
    parts.read_version_after = true;
    engine::DownloadRequest request;
    request.channel = r.channel;
    // ec is not checked here.
    request.version_folder = fs::absolute(package, ec);
    // HasSavedNvBackup and SavedBackupFolder later look for the saved copy in this per-router
    // folder, through the request.
    request.nv_folder = folder;
    r.workers = std::make_unique<ui::RouterWorkers>(parts, request);
  }

  ctx.Note("looking at " + std::to_string(runs.size()) +
           (runs.size() == 1 ? " router" : " routers") + " (Ctrl-C to stop)");
  for (auto& r : runs) r.workers->StartDetection();
  // Every run is asked to stop before any is joined, so all of them wind down together.
  const auto stop_detection = [&runs] {
    for (auto& r : runs) r.workers->StopDetection();
    for (auto& r : runs) r.workers->JoinDetection();
  };
  const Steady::time_point detecting = Steady::now();
  next_note = 5;
  for (;;) {
    // The loop ends once every run is either ready or left alone; a run with neither keeps all
    // false. It polls every 50 ms.
    bool all = true;
    for (auto& r : runs) {
      if (r.ready || !r.left_alone.empty()) continue;
      r.seen = r.workers->Sighting();
      // Ready needs both a device marked ready and a version text.
      if (r.seen.device_ready && !r.seen.version_text.empty()) {
        r.ready = true;
      } else if (r.seen.download_port != 0) {
        // A router whose flash did not finish: repaired from the copy saved for it, or left as
        // it is when none was saved here.
        if (ui::HasSavedNvBackup(r.workers->request())) {
          // A router in download mode is repaired only when a copy was saved in its own folder.
          r.ready = r.repair = true;
        } else {
          r.left_alone =
              "it waits in its download mode on " + ctx.NamePort(r.seen.download_port).label +
              " and no calibration was saved here for it (velto backups lists what was archived)";
        }
      } else {
        all = false;
      }
    }
    if (all) break;
    // An interrupt here stops detection before any update has started.
    if (interrupted) {
      stop_detection();
      return ctx.Fail(kExitInterrupted, "stopped; no router was touched");
    }
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(Steady::now() - detecting);
    // The timeout is measured anew from the start of detection. With 30 s, finding routers and
    // getting their answers may each take up to 30 s, and routers still silent are left alone.
    if (options.timeout_s > 0 && waited.count() >= options.timeout_s) {
      for (auto& r : runs) {
        if (!r.ready && r.left_alone.empty()) r.left_alone = "it did not answer in time";
      }
      break;
    }
    if (waited.count() >= next_note) {
      next_note += 5;
      std::string waiting;
      for (const auto& r : runs) {
        if (!r.ready && r.left_alone.empty()) waiting += " " + r.Name();
      }
      // Every 5 s, the note lists the routers still waiting.
      ctx.Note("waiting for the router to answer at" + waiting + " (" +
               std::to_string(waited.count()) + " s, Ctrl-C to stop)");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  stop_detection();

  // any is true when at least one router is to be updated. With none, there is no prompt and no
  // update, and every row ends as not updated.
  bool any = false;
  for (auto& r : runs) {
    if (!r.left_alone.empty()) {
      ctx.Note(r.Name() + ": not updated: " + r.left_alone);
      continue;
    }
    any = true;
    r.seen = r.workers->Sighting();
    // A repair is recorded on its download port.
    r.port = ctx.PortJson(r.repair ? r.seen.download_port : r.seen.port);
    if (r.repair) {
      // The download port replaces the sighting's port, so the prompt and the board show where the
      // router waits.
      r.seen.port = r.seen.download_port;
      r.seen.port_label = ctx.NamePort(r.seen.download_port).label;
      ctx.Note(r.Name() + ": found on " + r.seen.port_label +
               " in its download mode: an update of it did not finish; it is flashed and its "
               "calibration restored from the copy saved for it");
    } else {
      ctx.Note(r.Name() + ": found on " + r.seen.port_label + ": version " + r.seen.version_text +
               ", IMEI " + Cell(r.seen.imei));
    }
  }
  // A refusal exits before any update starts.
  if (any && !options.yes && !Confirm(runs, package_text)) {
    return ctx.Fail(kExitDeclined, "not updated: declined at the prompt");
  }

  if (board) {
    for (auto& r : runs) {
      board->SetLabel(static_cast<std::size_t>(r.channel),
                      r.Name() + (r.seen.imei.empty() ? "" : " " + r.seen.imei));
      // Rows of routers left alone get their final word before the board opens.
      if (!r.left_alone.empty()) board->SetRow(static_cast<std::size_t>(r.channel), "not updated");
    }
    board->Open();
  }
  for (auto& r : runs) {
    if (!r.left_alone.empty()) continue;
    r.begin = Steady::now();
    r.workers->SetUpdateRunning();
    r.workers->StartUpdate();
    r.started = true;
  }
  for (;;) {
    bool running = false;
    // exchange(false) consumes each Ctrl-C, so one press is acted on in a single pass. A later
    // press asks again: the "stopping" line can repeat, but the cannot-stop warning shows once per
    // router.
    const bool ctrl_c = interrupted.exchange(false);
    for (auto& r : runs) {
      if (!r.started || r.finished) continue;
      // JoinUpdate gives the result code. The row shows, for example, "updated in 312.4 s".
      if (r.workers->UpdateFinished()) {
        r.finished = true;
        r.end = Steady::now();
        r.code = r.workers->JoinUpdate();
        if (board) {
          board->SetRow(static_cast<std::size_t>(r.channel),
                        ResultWord(r) + " in " + Seconds(r.end - r.begin));
        }
        continue;
      }
      // The loop continues while any started run has not finished.
      running = true;
      if (!ctrl_c) continue;
      // Ctrl-C as for one router: one still being looked at is left untouched, one whose modes
      // are being changed, flashed or restored finishes.
      if (r.workers->RequestUpdateStop()) {
        say(r.Name() + ": stopping once the router is found; it has not been touched");
      } else if (!r.stop_warned) {
        r.stop_warned = true;
        say(r.Name() +
            ": the update cannot be stopped now: stopping in the middle would leave the "
            "router without working firmware. Please wait.");
      }
    }
    if (!running) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // The board goes before the end table is printed; every started update has been joined by now.
  board.reset();

  nlohmann::ordered_json routers = nlohmann::ordered_json::array();
  std::vector<std::vector<std::string>> rows = {
      {"LOCATION", "IMEI", "BEFORE", "AFTER", "RESULT", "TIME", "ARCHIVE"}};
  std::vector<std::string> failed;
  for (auto& r : runs) {
    // Starts as the reason a router was left alone. For a failed update it becomes the engine's
    // failure, plus where the saved calibration lies when there is a copy.
    std::string why = r.left_alone;
    fs::path archived;
    if (r.started) {
      r.renderer->Finish();
      archived = r.workers->archived();
      if (r.code == ui::kResultSuccess) {
        r.version_after = r.workers->version_after();
      } else {
        why = FailureText(r.workers->failure(), "the engine gave no reason");
        if (ui::HasSavedNvBackup(r.workers->request())) {
          why += "; its calibration is kept in " +
                 platform::PathText(ui::SavedBackupFolder(r.workers->request())) +
                 " and the next velto update --all repairs it";
        }
      }
    }
    // Only a started run with success counts; a router left alone counts as not updated.
    const bool ok = r.started && r.code == ui::kResultSuccess;
    if (!ok) failed.push_back(r.Name() + " (" + why + ")");
    const std::string archive =
        archived.empty() || global.simulate ? std::string() : platform::PathText(archived);
    const std::string time = r.started ? Seconds(r.end - r.begin) : std::string();
    rows.push_back({Cell(r.location), Cell(r.seen.imei), Cell(r.seen.version_text),
                    Cell(r.version_after), ResultWord(r), Cell(time), Cell(archive)});
    nlohmann::ordered_json row;
    row["location"] = r.location;
    row["channel"] = r.channel;
    row["port"] = r.port;
    row["imei"] = r.seen.imei;
    row["version_before"] = r.seen.version_text;
    row["version_after"] = r.version_after;
    row["result"] = ResultWord(r);
    row["ok"] = ok;
    if (r.started) {
      // Seconds are given only for started runs.
      row["seconds"] = std::chrono::duration<double>(r.end - r.begin).count();
    }
    if (!archive.empty()) row["archive"] = archive;
    if (!ok) row["error"] = why;
    routers.push_back(row);
  }
  result["routers"] = routers;
  ctx.AddResult(result);
  ctx.Print(result, Table(rows));
  // Success only when every router succeeded. Otherwise, for example, "2 of 3 routers were not
  // updated", with each name and reason on its own line; substr(1) drops the leading newline.
  if (failed.empty()) return kExitOk;
  std::string names;
  for (const auto& f : failed) names += "\n" + f;
  return ctx.Fail(kExitFailure,
                  std::to_string(failed.size()) + " of " + std::to_string(runs.size()) +
                      (runs.size() == 1 ? " router was" : " routers were") + " not updated",
                  names.substr(1));
}

}  // namespace velto::app
