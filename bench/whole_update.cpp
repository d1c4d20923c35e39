// The whole update at real time: the worker's road (before, probe, download, after) through the
// engine against the simulated router with its normal device delays, on the realistic package
// (about 40 MB, the full NV and EFS lists). Prints each phase's time beside the fixed waits the
// steps prescribe for it and the router's delays that no fixed wait covers, and the tool's own
// time: the total minus those.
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
#include "config/download_config.h"
#include "config/xml_document.h"
#include "engine/download_service.h"
#include "host/port_finder.h"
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
// The fixed waits the steps prescribe on a successful run of this package (DMSS programmer,
// high-speed USB), in ms: the before-steps' reset; the switch's settle and the programmer load's;
// the reset's wait for the new firmware and its settle; the after-steps' reset.
const double kPrescribedMs[kPhases] = {5000, 0, 20000 + 2000, 0, 25000 + 1000, 0, 5000};
// The router's own delays that fall outside those waits: the boot image's check prints its
// result 2000 ms after the close. Its re-enumerations all happen inside the fixed waits above.
const double kRouterMs[kPhases] = {0, 0, 0, 2000, 0, 0, 0};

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

}  // namespace

int main(int argc, char** argv) {
  const fs::path package = fs::absolute(argc > 1 ? argv[1] : VELTO_BENCH_PACKAGE);
  const std::string scale = argc > 2 ? argv[2] : "1";
  ::setenv("VELTO_TIME_SCALE", scale.c_str(), 1);

  std::string pattern = (fs::temp_directory_path() / "velto-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path root = pattern;
  const fs::path backup = root / "backup";
  fs::create_directories(backup);
  const std::string devices = (root / "devices").string();

  const auto clock = velto::platform::Clock::FromEnvironment();
  auto ports = velto::platform::devdir::MakeDeviceDirSerialPorts(devices);
  velto::engine::CDownloadService engine(*ports, clock);
  PhaseClock phases;
  engine.SetSink(&phases);
  velto::testing::DeviceDirPortFinder finder(devices);
  engine.SetPortFinder(&finder);

  velto::config::CXmlDocument doc;
  if (!doc.LoadFile((package / "download.xml").string()) ||
      !velto::config::WritePackageFolders(doc, package.string(), backup.string()) ||
      !doc.SaveFile((root / "download.xml").string()) ||
      !engine.LoadConfig((root / "download.xml").string())) {
    std::fprintf(stderr, "cannot load the package in %s: %s\n", package.c_str(),
                 engine.config().error.c_str());
    return 1;
  }

  // A router with the package's whole calibration.
  velto::sim::SimConfig sim;
  velto::testing::FillCalibration(sim, engine.config());
  velto::testing::LoadPartitionTable(sim, package);
  velto::sim::Router router(sim, devices);
  // For a reader looking for where a phase's time goes: the simulator's frame log.
  if (const char* log = std::getenv("VELTO_BENCH_SIM_LOG")) router.SetLogFile(log);
  std::string error;
  if (!router.Start(error) || !router.WaitForMode(velto::sim::Mode::kNormal, 20000)) {
    std::fprintf(stderr, "the simulator did not start: %s\n", error.c_str());
    return 1;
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
  engine.SetPhonePresent(0, 0);
  const int probe = engine.GetPhoneVersion(0, request.port, version);
  const int result = probe == 0 ? engine.Download(request) : -1;
  phases.Start(kAfter);
  engine.AfterDownload(request);
  phases.Stop();
  const double total = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
  router.Stop();

  const double factor = std::stod(scale);
  double prescribed = 0, delays = 0;
  std::printf("whole update at time scale %s: %s\n", scale.c_str(),
              result == 0 ? "succeeded" : ("FAILED (" + phases.last_error() + ")").c_str());
  std::printf("%-24s %10s %12s %12s %12s\n", "phase", "time ms", "fixed waits", "router delays",
              "own time");
  for (int p = 0; p < kPhases; ++p) {
    const double waits = kPrescribedMs[p] * factor;
    const double router_ms = kRouterMs[p] * factor;
    prescribed += waits;
    delays += router_ms;
    std::printf("%-24s %10.0f %12.0f %12.0f %12.0f\n", kPhaseNames[p], phases.ms(Phase(p)), waits,
                router_ms, phases.ms(Phase(p)) - waits - router_ms);
  }
  const double own = total - prescribed - delays;
  std::printf("%-24s %10.0f %12.0f %12.0f %12.0f\n", "total", total, prescribed, delays, own);
  std::printf(
      "own time / (fixed waits + router delays) = %.3f; goal: own time under 10000 ms "
      "at scale 1 (%s)\n",
      own / (prescribed + delays), own < 10000 ? "met" : "NOT met");
  std::error_code ec;
  fs::remove_all(root, ec);
  return result == 0 ? 0 : 2;
}
