// The whole update at real time, as every front end runs it: detection until the router is found,
// then the update road (before, probe, download, after) through the workers and the engine,
// against the simulated router with its normal device delays, on the realistic package (about
// 40 MB, the full NV and EFS lists). Runs it three times in one go: with the fast link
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
#include "host/installers.h"
#include "host/port_discovery.h"
#include "host/usb_device_table.h"
#include "link/link_timing.h"
#include "platform/clock.h"
#include "platform/devdir/devdir_host_devices.h"
#include "platform/devdir/device_dir.h"
#include "sim/router.h"
#include "ui/router_workers.h"

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// The phases, in order, and the notification that opens each one after the first.
enum Phase { kStart, kBefore, kBackup, kSwitch, kImages, kReset, kRestore, kAfter, kPhases };
const char* const kPhaseNames[kPhases] = {"start (detection)",
                                          "before (and probe)",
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
    // The road's first step once detection has handed the router over.
    if (current_ == kStart && n.kind == velto::engine::NotifyKind::kProgress && n.value == 1) {
      Enter(kBefore);
    }
    if (n.key == "ID_HINT_START") Enter(kBackup);
    if (n.key == "ID_HINT_SWITCHQUALDOWNMODE") Enter(kSwitch);
    if (n.key == "ID_HINT_SENDSECURITYCODE") Enter(kImages);
    if (n.key == "ID_HINT_RESETSDP") Enter(kReset);
    if (current_ == kReset && n.text == "Enter FTM .") Enter(kRestore);
    if (n.text.starts_with("Enter AfterDownload")) Enter(kAfter);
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

// The storage-mode switch and the installers as the router's road meets them: the switch costs its
// caller its fixed delay (the simulated router needs neither).
class TimedInstallers final : public velto::host::Installers {
 public:
  explicit TimedInstallers(const velto::platform::Clock& clock) : clock_(clock) {}
  void RunStorageModeSwitch() override { clock_.Pause(velto::host::kSwitchDelayMs); }
  void InstallDrivers() override {}
  void InstallOldDrivers() override {}

 private:
  const velto::platform::Clock& clock_;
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
  auto host_devices = velto::platform::devdir::MakeDeviceDirHostDevices(devices);
  velto::host::PortDiscovery discovery(*host_devices, velto::host::UsbDeviceTable::BuiltIn());
  engine.SetPortFinder(&discovery);
  TimedInstallers installers(clock);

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

  velto::engine::DownloadRequest request;
  request.mode = 0;
  request.version_folder = package;
  request.nv_folder = backup;
  velto::ui::RouterWorkers workers(velto::ui::WorkerParts{engine, discovery, installers, nullptr,
                                                          clock, &phases, root / "archive"},
                                   request);

  // As the front ends: detection until the router answered with its version, then the update.
  const auto start = Steady::now();
  phases.Start(kStart);
  workers.StartDetection();
  const auto give_up = Steady::now() + std::chrono::seconds(120);
  for (;;) {
    const auto seen = workers.Sighting();
    if (seen.device_ready && !seen.version_text.empty()) break;
    if (Steady::now() >= give_up) {
      run.error = "detection never found the router";
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  workers.StopDetection();
  workers.SetUpdateRunning();
  workers.StartUpdate();
  const velto::update::Outcome outcome = workers.JoinUpdate();
  phases.Stop();
  run.total = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
  router.Stop();
  for (int p = 0; p < kPhases; ++p) run.phase_ms[p] = phases.ms(Phase(p));
  run.ok = outcome.ok();
  if (!run.ok) {
    run.error = outcome.failure ? outcome.failure->sentence : phases.last_error();
  }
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
  // The road alone, from the router handed over by detection to the end: the engine's waits.
  const double road = fast.total - fast.phase_ms[kStart];
  std::printf("fast / literal = %.3f; road / (router delays + 5 s) = %.3f (goal: at most 1: %s)\n",
              fast.total / literal.total, road / (delays + 5000 * factor),
              road <= delays + 5000 * factor ? "met" : "NOT met");
  std::printf(
      "start (detection until the road begins): %.0f ms, of which the storage-mode "
      "switch's fixed delay %.0f ms\n",
      fast.phase_ms[kStart], velto::host::kSwitchDelayMs * factor);
  std::printf("slow router: fast timing / its router delays = %.3f\n",
              slow.total / Sum(slow.router_ms));
  return fast.ok && literal.ok && slow.ok ? 0 : 2;
}
