// The whole update at real time: the worker's road (before, probe, download, after) through the
// engine against the simulated router with its normal device delays, on the realistic package
// (about 40 MB, the full NV and EFS lists). Runs it three times in one go: with the fast link
// timing (the waits follow the router), with the literal timing (every fixed wait whole), and
// with the fast timing against a slow router (every delay of the router three times longer).
// Prints each phase's time beside the router's own delays in it, and the ratios between the runs.
//
//   whole_update [PACKAGE_DIR [TIME_SCALE]]
//
// The package defaults to the realistic one the build generates; the time scale defaults to 1 (what
// users see); a smaller one is for trying the benchmark out.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calibrated_router.h"
#include "calibration/backup_format.h"
#include "commands/packet.h"
#include "config/download_config.h"
#include "config/xml_document.h"
#include "engine/download_service.h"
#include "host/port_finder.h"
#include "link/link_timing.h"
#include "platform/clock.h"
#include "platform/devdir/device_dir.h"
#include "sim/router.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The phases, in order, and the notification that opens each one after the first.
enum Phase { kBefore, kBackup, kSwitch, kImages, kReset, kRestore, kAfter, kPhases };
const char* const kPhaseNames[kPhases] = {"before (and probe)",
                                          "backup",
                                          "switch and programmer",
                                          "images",
                                          "reset and reconnect",
                                          "restore",
                                          "after"};
// The router's own delays on this road, in ms at slowness 1: it is absent for reenumerate_ms after
// the before-steps' reset, after the switch to its boot loader and after the programmer's reset;
// the boot image's check prints its result 2000 ms after the close; the after-steps' reset is
// over for the tool once the router has left (100 ms).
double RouterMs(Phase p, const velto::sim::SimConfig& sim) {
  const double absent = sim.reenumerate_ms;
  const double factor = sim.slowness;
  switch (p) {
    case kBefore:
    case kSwitch:
      return absent * factor;
    case kImages:
      return 2000 * factor;
    case kReset:
      return sim.reset_return_ms.value_or(sim.reenumerate_ms) * factor;
    case kAfter:
      return 100;
    default:
      return 0;
  }
}

class PhaseClock final : public velto::engine::NotifySink {
 public:
  void Start(Phase p) {
    std::lock_guard lock(mu_);
    Enter(p);
  }
  void Notify(const velto::engine::Notification& n) override {
    std::lock_guard lock(mu_);
    if (n.key == "ID_HINT_START") Enter(kBackup);
    if (n.key == "ID_HINT_SWITCHQUALDOWNMODE") Enter(kSwitch);
    if (n.key == "ID_HINT_SENDSECURITYCODE") Enter(kImages);
    if (n.key == "ID_HINT_RESETSDP") Enter(kReset);
    if (current_ == kReset && n.text == "Enter FTM .") Enter(kRestore);
    if (n.kind == velto::engine::NotifyKind::kTrace && !n.key.empty()) last_error_ = n.key;
  }
  void Stop() {
    std::lock_guard lock(mu_);
    Close();
  }
  double ms(Phase p) const { return spent_[p]; }
  std::string last_error() const { return last_error_; }

 private:
  void Close() {
    if (current_ < kPhases) {
      spent_[current_] += std::chrono::duration<double, std::milli>(Steady::now() - since_).count();
    }
  }
  void Enter(Phase p) {
    Close();
    current_ = p;
    since_ = Steady::now();
  }

  std::mutex mu_;
  Phase current_ = kPhases;
  Steady::time_point since_;
  double spent_[kPhases] = {};
  std::string last_error_;
};

struct Run {
  bool ok = false;
  std::string error;
  double phase_ms[kPhases] = {};
  double router_ms[kPhases] = {};
  double total = 0;
};

Run RunUpdate(const fs::path& package, double factor, velto::link::LinkTiming timing,
              std::uint32_t slowness) {
  Run run;
  std::string pattern = (fs::temp_directory_path() / "velto-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return run;
  const fs::path root = pattern;
  const fs::path backup = root / "backup";
  fs::create_directories(backup);
  const std::string devices = (root / "devices").string();

  const auto clock = velto::platform::Clock::FromEnvironment();
  auto ports = velto::platform::devdir::MakeDeviceDirSerialPorts(devices);
  velto::engine::CDownloadService engine(*ports, clock);
  for (int c = 0; c < velto::engine::kChannels; ++c) engine.packet(c).SetLinkTiming(timing);
  PhaseClock phases;
  engine.SetSink(&phases);
  velto::testing::DeviceDirPortFinder finder(devices);
  engine.SetPortFinder(&finder);

  velto::config::CXmlDocument doc;
  if (!doc.LoadFile((package / "download.xml").string()) ||
      !velto::config::WritePackageFolders(doc, package.string(), backup.string()) ||
      !doc.SaveFile((root / "download.xml").string()) ||
      !engine.LoadConfig((root / "download.xml").string())) {
    run.error = "cannot load the package in " + package.string() + ": " + engine.config().error;
    return run;
  }

  // A router with the package's whole calibration.
  velto::sim::SimConfig sim;
  sim.slowness = slowness;
  velto::testing::FillCalibration(sim, engine.config());
  velto::testing::LoadPartitionTable(sim, package);
  for (int p = 0; p < kPhases; ++p) run.router_ms[p] = RouterMs(Phase(p), sim) * factor;
  velto::sim::Router router(sim, devices);
  // For a reader looking for where a phase's time goes: the simulator's frame log.
  if (const char* log = std::getenv("VELTO_BENCH_SIM_LOG")) router.SetLogFile(log);
  std::string error;
  if (!router.Start(error) || !router.WaitForMode(velto::sim::Mode::kNormal, 20000)) {
    run.error = "the simulator did not start: " + error;
    return run;
  }

  auto port_now = [&] {
    const auto end = Steady::now() + std::chrono::seconds(120);
    while (Steady::now() < end) {
      const int p = velto::platform::devdir::FindDiagOrDownloadPort(devices);
      if (p != 0) return p;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  };

  velto::engine::DownloadRequest request;
  request.port = port_now();
  request.mode = 0;
  request.version_folder = package;
  request.nv_folder = backup;

  const auto start = Steady::now();
  phases.Start(kBefore);
  // As the update worker: the probe opens the router's port and finds it in normal mode before
  // the steps before the download talk to it; the router that comes back from their reset is
  // probed again.
  std::string version;
  engine.GetPhoneVersion(0, request.port, version);
  engine.BeforeDownload(request);
  request.port = port_now();
  engine.Session(0).SetPhonePresent(0);
  const int probe = engine.GetPhoneVersion(0, request.port, version);
  const int result = probe == 0 ? engine.Download(request) : -1;
  phases.Start(kAfter);
  engine.AfterDownload(request);
  phases.Stop();
  run.total = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
  router.Stop();
  for (int p = 0; p < kPhases; ++p) run.phase_ms[p] = phases.ms(Phase(p));
  run.ok = result == 0;
  if (!run.ok) run.error = phases.last_error();
  std::error_code ec;
  fs::remove_all(root, ec);
  return run;
}

double Sum(const double (&ms)[kPhases]) {
  double total = 0;
  for (double v : ms) total += v;
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path package = fs::absolute(argc > 1 ? argv[1] : VELTO_BENCH_PACKAGE);
  const std::string scale = argc > 2 ? argv[2] : "1";
  ::setenv("VELTO_TIME_SCALE", scale.c_str(), 1);
  const double factor = std::stod(scale);

  using velto::link::LinkTiming;
  const Run fast = RunUpdate(package, factor, LinkTiming::kFast, 1);
  const Run literal = RunUpdate(package, factor, LinkTiming::kLiteral, 1);
  const Run slow = RunUpdate(package, factor, LinkTiming::kFast, 3);
  auto outcome = [](const Run& r) {
    return r.ok ? std::string("succeeded") : "FAILED (" + r.error + ")";
  };
  std::printf("whole update at time scale %s\n", scale.c_str());
  std::printf("  fast timing:                 %s\n", outcome(fast).c_str());
  std::printf("  literal timing:              %s\n", outcome(literal).c_str());
  std::printf("  fast timing, slow router x3: %s\n", outcome(slow).c_str());
  std::printf("%-24s %9s %9s %9s %9s | %9s %9s\n", "phase (ms)", "fast", "delays", "fast-dly",
              "literal", "slow x3", "delays");
  for (int p = 0; p < kPhases; ++p) {
    std::printf("%-24s %9.0f %9.0f %9.0f %9.0f | %9.0f %9.0f\n", kPhaseNames[p], fast.phase_ms[p],
                fast.router_ms[p], fast.phase_ms[p] - fast.router_ms[p], literal.phase_ms[p],
                slow.phase_ms[p], slow.router_ms[p]);
  }
  const double delays = Sum(fast.router_ms);
  std::printf("%-24s %9.0f %9.0f %9.0f %9.0f | %9.0f %9.0f\n", "total", fast.total, delays,
              fast.total - delays, literal.total, slow.total, Sum(slow.router_ms));
  std::printf("fast / literal = %.3f; fast / (router delays + 5 s) = %.3f (goal: at most 1: %s)\n",
              fast.total / literal.total, fast.total / (delays + 5000 * factor),
              fast.total <= delays + 5000 * factor ? "met" : "NOT met");
  std::printf("slow router: fast timing / its router delays = %.3f\n",
              slow.total / Sum(slow.router_ms));
  return fast.ok && literal.ok && slow.ok ? 0 : 2;
}
