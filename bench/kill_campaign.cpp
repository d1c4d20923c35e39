// The kill campaign: the command line's whole update of a calibrated simulated router, killed
// (SIGKILL, as a crash or a pulled plug stops it) mid-update, then finished as a user would: the
// update run again (`velto update --yes`), and where that fails, the command its advice names,
// word for word. Like a real bench, every run shares one temporary folder and one archive, and
// each run's router has an identity and a calibration of its own, so that a router that ends with
// another's calibration shows. Kills land at random moments and at every step line the update
// prints; one run in eight is killed twice (its first retry too). The table, by the step reached
// when killed: intact (its own calibration, byte for byte), lost, foreign (another router's),
// and whether a person was needed (a choice or --force asked of the user, or a replug).
//
//   kill_campaign [--runs N] [--seed S]      (time scale: VELTO_TIME_SCALE, default 0.05)
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "calibrated_router.h"
#include "calibration/backup_format.h"
#include "config/download_config.h"
#include "config/xml_document.h"
#include "process.h"
#include "sim/router.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace velto;
using Steady = std::chrono::steady_clock;

// The router's calibration as the package's lists name it, from the simulator's dump.
std::string Calibration(const sim::Router& router, const config::DownloadServiceConfig& cfg) {
  const auto [items, paths] = testing::CalibrationNamesOf(cfg);
  const auto dump = router.Dump();
  std::string out;
  for (const auto& [item, hex] : dump["nv"].items()) {
    if (items.count(std::stoi(item))) out += "nv " + item + " " + hex.get<std::string>() + "\n";
  }
  for (const auto& [path, file] : dump["efs"].items()) {
    if (paths.count(path)) out += "efs " + path + " " + file["fnv64"].get<std::string>() + "\n";
  }
  return out + "mac " + dump["wifi_mac"].get<std::string>() + "\n";
}

// The step a progress line names, without its file or its time limit.
std::string StepOf(const std::string& line) {
  const auto mark = line.find("%] ");
  if (line.rfind("[", 0) != 0 || mark == std::string::npos) return {};
  std::string step = line.substr(mark + 3);
  for (const std::string_view end : {":", " (up to", "..."}) {
    if (const auto at = step.find(end); at != std::string::npos) step.resize(at);
  }
  return step;
}

// The words of a command the advice names after `mark` (the campaign's paths need no quotes).
std::vector<std::string> AdvisedCommand(const std::string& err, const std::string& mark) {
  const auto at = err.find(mark);
  if (at == std::string::npos) return {};
  const auto end = err.find('\n', at);
  std::istringstream line(err.substr(at + mark.size(), end - at - mark.size()));
  std::vector<std::string> words;
  for (std::string word; line >> word;) words.push_back(word);
  return words;
}

struct Tally {
  int runs = 0;
  int intact = 0;
  int lost = 0;
  int foreign = 0;
  int person = 0;  // a choice or --force asked of the user
  int replug = 0;
};

// Where and how often a run is killed.
struct Kill {
  int at_ms = -1;       // after the start (-1: see at_step)
  std::string at_step;  // when the update prints this step, then after_ms more
  int after_ms = 0;
  int retry_at_ms = -1;  // the first retry killed too, this long after its start
};

struct RunResult {
  std::string step = "(before the first step)";
  bool finished_before_kill = false;
  bool intact = false;
  bool foreign = false;
  bool person = false;
  bool replug = false;
  double whole_s = 0;
  std::vector<std::string> steps;  // the steps an unkilled run printed
  std::string last_words;          // the end of what the last run to finish it printed
};

class Campaign {
 public:
  Campaign(fs::path package, config::DownloadServiceConfig cfg)
      : package_(std::move(package)), cfg_(std::move(cfg)) {
    testing::FillCalibration(base_, cfg_);
    testing::LoadPartitionTable(base_, package_);
    fs::create_directories(root_.path() / "tmp");
  }

  RunResult Run(int index, const Kill& kill) {
    RunResult result;
    const std::string devices = root_ / ("devices-" + std::to_string(index));
    sim::Router router(Variant(index), devices);
    std::string error;
    if (!router.Start(error) || !router.WaitForMode(sim::Mode::kNormal, 30000)) {
      std::fprintf(stderr, "the simulated router did not start: %s\n", error.c_str());
      return result;
    }
    const std::string original = Calibration(router, cfg_);
    const std::string label_imei = router.Dump()["imei"].get<std::string>();
    originals_.insert(original);
    const std::vector<std::string> update = {
        VELTO_BINARY, "--device-dir", devices, "update", "--yes", "--package", package_.string()};
    const auto begin = Steady::now();
    const auto cut = Launch(update, kill, &result);
    result.whole_s = std::chrono::duration<double>(Steady::now() - begin).count();
    result.finished_before_kill = cut.exit_status == 0;
    if (kill.retry_at_ms >= 0 && cut.exit_status != 0) {
      Launch(update, Kill{kill.retry_at_ms, {}, 0, -1}, nullptr);
    }
    int status = Finish(update, label_imei, result);
    if (status != 0 || Calibration(router, cfg_) != original) {
      // What a person would do last: unplug the router and plug it in again.
      std::fprintf(stderr, "run %d needs a replug (router %s); the last run said:\n%s\n", index,
                   sim::ModeName(router.mode()), result.last_words.c_str());
      result.replug = true;
      router.Replug(router.mode() == sim::Mode::kNormal ? sim::Mode::kNormal
                                                        : sim::Mode::kBootLoader);
      status = Finish(update, label_imei, result);
    }
    router.WaitForMode(sim::Mode::kNormal, 60000);
    const std::string now = Calibration(router, cfg_);
    result.intact = status == 0 && now == original;
    result.foreign = now != original && originals_.count(now) > 0;
    router.Stop();
    std::error_code ec;
    fs::remove_all(devices, ec);
    return result;
  }

 private:
  // The router of run `index`: an identity and calibration bytes of its own.
  sim::SimConfig Variant(int index) const {
    sim::SimConfig c = base_;
    const std::string digits = std::to_string(100000000 + index % 100000000);
    c.imei = "8612345" + digits.substr(1);
    c.esn = 0x8A000000u + static_cast<std::uint32_t>(index);
    c.wifi_mac[4] = static_cast<std::uint8_t>(index >> 8);
    c.wifi_mac[5] = static_cast<std::uint8_t>(index);
    const auto salt = static_cast<std::uint8_t>(1 + index % 251);
    for (auto& [item, bytes] : c.nv) {
      for (auto& b : bytes) b = static_cast<std::uint8_t>(b ^ salt);
    }
    for (auto& [path, file] : c.efs) {
      for (auto& b : file.data) b = static_cast<std::uint8_t>(b ^ salt);
    }
    return c;
  }

  std::vector<std::string> Env() const {
    return {"TMPDIR=" + root_ / "tmp", "XDG_DATA_HOME=" + root_ / "data"};
  }

  // One run of `args`, killed as `kill` says; the steps it printed go into `result`.
  testing::ProcessResult Launch(const std::vector<std::string>& args, const Kill& kill,
                                RunResult* result) {
    testing::RunningProcess p(args, Env());
    std::string said;
    const auto start = Steady::now();
    auto deadline =
        kill.at_ms >= 0 ? start + std::chrono::milliseconds(kill.at_ms) : Steady::time_point::max();
    bool armed = kill.at_ms >= 0;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
      if (armed && left.count() <= 0) break;
      const int wait = armed ? static_cast<int>(left.count()) : 600000;
      const auto line = p.NextErrorLine(wait);
      if (line) said += *line + "\n";
      if (!line) {
        if (armed && Steady::now() < deadline) std::this_thread::sleep_for(left);  // output ended
        break;
      }
      const std::string step = StepOf(*line);
      if (step.empty() || result == nullptr) continue;
      result->step = step;
      result->steps.push_back(step);
      if (!armed && !kill.at_step.empty() && step == kill.at_step) {
        armed = true;
        deadline = Steady::now() + std::chrono::milliseconds(kill.after_ms);
      }
    }
    if (armed) p.Signal(SIGKILL);
    auto r = p.Wait(900000);
    r.err = said + r.err;  // the lines read here are not in it
    return r;
  }

  // The update run again, then what its advice says, as a user follows it; its exit status.
  int Finish(const std::vector<std::string>& update, const std::string& label_imei,
             RunResult& result) {
    const Kill none;
    auto r = Launch(update, none, nullptr);
    for (int step = 0; step < 3 && r.exit_status != 0; ++step) {
      auto next = AdvisedCommand(r.err, "velto: to finish it, run: ");
      if (next.empty()) {
        // A choice between calibrations: the person reads the router's label.
        next = AdvisedCommand(r.err, "IMEI " + label_imei + ": ");
        if (next.empty()) return r.exit_status;
        result.person = true;
      }
      for (const auto& word : next) result.person = result.person || word == "--force";
      r = Launch(next, none, nullptr);
    }
    result.last_words = r.err.substr(r.err.size() > 1500 ? r.err.size() - 1500 : 0);
    return r.exit_status;
  }

  fs::path package_;
  config::DownloadServiceConfig cfg_;
  sim::SimConfig base_;
  testing::TempFolder root_{"velto-kill"};
  std::set<std::string> originals_;  // every run's router's calibration
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 100;
  unsigned seed = static_cast<unsigned>(std::random_device{}());
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--seed") == 0) seed = static_cast<unsigned>(std::atol(argv[i + 1]));
  }
  ::setenv("VELTO_TIME_SCALE", "0.05", 0);
  const fs::path package = VELTO_DEFAULT_PACKAGE_DIR;
  config::CXmlDocument doc;
  config::DownloadServiceConfig cfg;
  testing::TempFolder work("velto-kill-config");
  if (!doc.LoadFile((package / "download.xml").string()) ||
      !config::WritePackageFolders(doc, package.string(), work.path().string()) || !cfg.Load(doc)) {
    std::fprintf(stderr, "cannot load the sample package's configuration\n");
    return 2;
  }
  Campaign campaign(package, cfg);

  // How long a whole update takes here, and the steps it prints: the kills are spread over both.
  const RunResult whole = campaign.Run(0, Kill{});
  if (!whole.intact) {
    std::fprintf(stderr, "an update without a kill did not succeed\n");
    return 2;
  }
  std::vector<std::string> steps;
  for (const auto& s : whole.steps) {
    if (steps.empty() || steps.back() != s) steps.push_back(s);
  }
  std::printf(
      "kill campaign: %d kills, seed %u, VELTO_TIME_SCALE %s, a whole update %.1f s, "
      "%zu step lines\n",
      runs, seed, std::getenv("VELTO_TIME_SCALE"), whole.whole_s, steps.size());
  for (const auto& s : steps) std::printf("  step line: %s\n", s.c_str());
  std::mt19937 random(seed);
  const int whole_ms = static_cast<int>(whole.whole_s * 1000);
  std::uniform_int_distribution<int> moment(0, whole_ms * 9 / 10);
  // Shortly after a step line: within the shortest steps too.
  std::uniform_int_distribution<int> shortly(0, std::max(1, whole_ms / 100));
  std::map<std::string, Tally> table;
  Tally all;
  int kills = 0;
  int i = 0;
  while (kills < runs && i < 3 * runs) {
    ++i;
    Kill kill;
    // Half the runs at a random moment, half at a step line (in turn), shortly after it.
    if (i % 2 == 0) {
      kill.at_ms = moment(random);
    } else {
      kill.at_step = steps[static_cast<std::size_t>(i / 2) % steps.size()];
      kill.after_ms = shortly(random);
    }
    if (i % 8 == 5) kill.retry_at_ms = moment(random);
    const RunResult r = campaign.Run(i, kill);
    if (r.finished_before_kill) continue;
    ++kills;
    for (Tally* t : {&table[r.step], &all}) {
      ++t->runs;
      t->intact += r.intact ? 1 : 0;
      t->foreign += r.foreign ? 1 : 0;
      t->lost += !r.intact && !r.foreign ? 1 : 0;
      t->person += r.person ? 1 : 0;
      t->replug += r.replug ? 1 : 0;
    }
    std::printf("run %3d: killed %s in %-45s -> %s%s%s%s\n", i,
                kill.at_ms >= 0 ? ("at " + std::to_string(kill.at_ms) + " ms").c_str()
                                : ("at its step +" + std::to_string(kill.after_ms) + " ms").c_str(),
                r.step.c_str(),
                r.intact    ? "intact"
                : r.foreign ? "FOREIGN"
                            : "LOST",
                kill.retry_at_ms >= 0 ? " (its retry killed too)" : "",
                r.person ? " (a person was asked)" : "", r.replug ? " (replugged)" : "");
    std::fflush(stdout);
  }
  std::printf("\n%-45s %5s %7s %5s %8s %7s %7s\n", "step reached when killed", "runs", "intact",
              "lost", "foreign", "person", "replug");
  const auto row = [](const std::string& name, const Tally& t) {
    std::printf("%-45s %5d %7d %5d %8d %7d %7d\n", name.c_str(), t.runs, t.intact, t.lost,
                t.foreign, t.person, t.replug);
  };
  for (const auto& [name, t] : table) row(name, t);
  row("all", all);
  return all.lost == 0 && all.foreign == 0 ? 0 : 1;
}
