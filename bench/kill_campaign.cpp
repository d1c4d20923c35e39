// The kill campaign: the command line's whole update of a calibrated simulated router, killed
// (SIGKILL, as a crash or a pulled plug stops it) at a random moment, then run again as a user
// would (`velto update --yes`, and with --force when it asks for the user's word). Every run checks
// that the router ends with its original calibration, byte for byte, and prints a table by the
// step the update had reached when it was killed.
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
#include <string>
#include <string_view>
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

struct Phase {
  int runs = 0;
  int intact = 0;
  int word_asked = 0;  // the second run asked for --force (a router that cannot tell who it is)
};

// What a run the kill came too late for is listed as.
constexpr std::string_view kTooLate = "(finished before the kill)";

class Campaign {
 public:
  Campaign(fs::path package, config::DownloadServiceConfig cfg)
      : package_(std::move(package)), cfg_(std::move(cfg)) {
    testing::FillCalibration(router_config_, cfg_);
    testing::LoadPartitionTable(router_config_, package_);
  }

  // One update of a fresh router, killed `kill_ms` after it started (never when negative); the
  // step it printed last, and whether the next updates gave the router its calibration back.
  bool Run(int kill_ms, std::string& phase, bool& word_asked, double& whole_s) {
    testing::TempFolder root("velto-kill");
    const std::string devices = root / "devices";
    sim::Router router(router_config_, devices);
    std::string error;
    if (!router.Start(error) || !router.WaitForMode(sim::Mode::kNormal, 30000)) {
      std::fprintf(stderr, "the simulated router did not start: %s\n", error.c_str());
      return false;
    }
    const std::string original = Calibration(router, cfg_);
    fs::create_directories(root.path() / "tmp");
    const std::vector<std::string> env = {"TMPDIR=" + root / "tmp",
                                          "XDG_DATA_HOME=" + root / "data"};
    auto update = [&](bool force, int kill_after, std::string* last_step) {
      std::vector<std::string> args = {VELTO_BINARY, "--device-dir", devices,          "update",
                                       "--yes",      "--package",    package_.string()};
      if (force) args.push_back("--force");
      testing::RunningProcess p(args, env);
      const auto start = Steady::now();
      if (kill_after >= 0) {
        const auto deadline = start + std::chrono::milliseconds(kill_after);
        for (;;) {
          const auto left =
              std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now());
          if (left.count() <= 0) break;
          const auto line = p.NextErrorLine(static_cast<int>(left.count()));
          if (!line) {
            if (Steady::now() < deadline) std::this_thread::sleep_for(left);  // output ended
            break;
          }
          if (line->rfind("[", 0) == 0 && line->find("%]") != std::string::npos) {
            *last_step = line->substr(line->find("%]") + 3);
          }
        }
        p.Signal(SIGKILL);
      }
      const auto r = p.Wait(900000);
      whole_s = std::chrono::duration<double>(Steady::now() - start).count();
      return r;
    };
    std::string step = "(before the first step)";
    const auto cut = update(false, kill_ms, &step);
    phase = cut.exit_status == 0 && kill_ms >= 0 ? std::string(kTooLate) : step;
    // Strip a file name from "Writing an image: rpm...".
    if (const auto colon = phase.find(':'); colon != std::string::npos) phase.resize(colon);
    word_asked = false;
    auto again = update(false, -1, nullptr);
    if (again.exit_status != 0 && (again.out + again.err).find("--force") != std::string::npos) {
      word_asked = true;
      again = update(true, -1, nullptr);
    }
    if (!router.WaitForMode(sim::Mode::kNormal, 60000)) return false;
    const bool intact = again.exit_status == 0 && Calibration(router, cfg_) == original;
    if (!intact) {
      std::fprintf(stderr, "LOST after a kill at %d ms (%s):\n%s%s\n", kill_ms, phase.c_str(),
                   again.out.c_str(), again.err.c_str());
    }
    router.Stop();
    return intact;
  }

 private:
  fs::path package_;
  config::DownloadServiceConfig cfg_;
  sim::SimConfig router_config_;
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

  // How long a whole update takes here: the kills are spread over it.
  std::string phase;
  bool word = false;
  double whole_s = 0;
  if (!campaign.Run(-1, phase, word, whole_s)) {
    std::fprintf(stderr, "an update without a kill did not succeed\n");
    return 2;
  }
  std::printf("kill campaign: %d runs, seed %u, VELTO_TIME_SCALE %s, a whole update %.1f s\n", runs,
              seed, std::getenv("VELTO_TIME_SCALE"), whole_s);
  std::mt19937 random(seed);
  // Later updates run faster than the first (caches are warm): the kills are spread over most
  // of it, and runs the kill came too late for do not count towards the runs asked for.
  std::uniform_int_distribution<int> moment(0, static_cast<int>(whole_s * 900));
  std::map<std::string, Phase> table;
  int lost = 0;
  int kills = 0;
  int i = 0;
  while (kills < runs && i < 3 * runs) {
    ++i;
    const int kill_ms = moment(random);
    double ignored = 0;
    const bool intact = campaign.Run(kill_ms, phase, word, ignored);
    Phase& p = table[phase];
    ++p.runs;
    p.intact += intact ? 1 : 0;
    p.word_asked += word ? 1 : 0;
    lost += intact ? 0 : 1;
    kills += phase == kTooLate ? 0 : 1;
    std::printf("run %3d: killed at %5d ms in %-40s -> %s%s\n", i, kill_ms, phase.c_str(),
                intact ? "calibration intact" : "CALIBRATION LOST",
                word ? " (the next update asked for --force)" : "");
    std::fflush(stdout);
  }
  std::printf("\n%-42s %5s %7s %7s %14s\n", "step reached when killed", "runs", "intact", "lost",
              "asked --force");
  for (const auto& [name, p] : table) {
    std::printf("%-42s %5d %7d %7d %14d\n", name.c_str(), p.runs, p.intact, p.runs - p.intact,
                p.word_asked);
  }
  std::printf("%-42s %5d %7d %7d\n", "all", i, i - lost, lost);
  std::printf("%d runs killed before they finished, %d of them lost their calibration\n", kills,
              lost);
  return lost == 0 ? 0 : 1;
}
