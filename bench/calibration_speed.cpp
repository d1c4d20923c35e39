// The calibration's backup and restore of the sample package's full lists (677 radio, 4 common
// and 29 lock NV items, 422 EFS items, 12 paired files) against the router simulator at time
// scale 1 with its delays: the fast link timing beside the literal polled rule, in one run.
// Goals: backup within 3 s, restore within 5 s.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "calibrated_router.h"
#include "calibration/backup_format.h"
#include "commands/channel_service.h"
#include "commands/packet.h"
#include "config/download_config.h"
#include "config/xml_document.h"
#include "engine/download_service.h"
#include "host/port_finder.h"
#include "platform/clock.h"
#include "platform/devdir/device_dir.h"
#include "sim/router.h"

namespace {

namespace fs = std::filesystem;
using namespace velto;
using Steady = std::chrono::steady_clock;

// Result of one Measure call. A time of -1 means that run failed or never started, and main's exit
// status counts that as a failure.
struct Timing {
  double backup_s = -1;
  double restore_s = -1;
  bool restored_whole = false;  // the router's NV items and EFS files equal the calibrated ones
};

// Sets up one download service over root/devices and loads the sample package with its NV folder
// under root/backup. It then backs up a calibrated router and restores into a fresh one. If the
// configuration cannot be loaded, both times stay -1.
Timing Measure(const fs::path& root, link::LinkTiming timing) {
  Timing t;
  const std::string devices = (root / "devices").string();
  const fs::path backup = root / "backup";
  fs::create_directories(backup);
  platform::Clock clock(1.0);
  auto ports = platform::devdir::MakeDeviceDirSerialPorts(devices);
  engine::CDownloadService service(*ports, clock);
  testing::DeviceDirPortFinder finder(devices);
  service.SetPortFinder(&finder);
  // Every channel gets the timing under test, though only channel 0 is opened below.
  for (int c = 0; c < engine::kChannels; ++c) service.packet(c).SetLinkTiming(timing);

  config::CXmlDocument doc;
  const fs::path package = VELTO_DEFAULT_PACKAGE_DIR;
  config::DownloadServiceConfig loaded;
  if (!doc.LoadFile((package / "download.xml").string()) ||
      !config::WritePackageFolders(doc, package.string(), backup.string()) || !loaded.Load(doc)) {
    std::fprintf(stderr, "cannot load the sample package's configuration\n");
    return t;
  }
  service.UseConfig(std::move(loaded));
  sim::SimConfig calibrated;
  testing::FillCalibration(calibrated, service.config());

  nlohmann::ordered_json calibrated_dump, restored_dump;
  // Each call starts its own router in the shared device folder and reuses the one service. The
  // clock covers Download alone, not the router start or the port open. The router is dumped even
  // when the download failed, and any failure returns -1.
  auto run = [&](const sim::SimConfig& cfg, engine::ActionMode mode,
                 nlohmann::ordered_json& dump) -> double {
    sim::Router router(cfg, devices);
    std::string error;
    if (!router.Start(error) || !router.WaitForMode(sim::Mode::kNormal, 20000)) return -1;
    const int port = platform::devdir::PortNumberFromName(router.CurrentPort().first);
    if (!service.OpenChannelPort(0, port)) return -1;
    engine::DownloadRequest request;
    request.port = port;
    request.mode = static_cast<std::int32_t>(mode);
    request.version_folder = package;
    // Both runs name the same nv_folder, so the restore reads what the backup run left there.
    request.nv_folder = backup;
    const auto t0 = Steady::now();
    const bool ok = service.Download(request) == 0;
    const double seconds = std::chrono::duration<double>(Steady::now() - t0).count();
    service.channels().RunChannelOperation(kOpClosePort, 0);
    dump = router.Dump();
    return ok ? seconds : -1;
  };
  // The backup must run first: the restore reads what it wrote.
  t.backup_s = run(calibrated, engine::ActionMode::kBackupNv, calibrated_dump);
  sim::SimConfig fresh;  // the same unit after a reflash: no calibration left
  t.restore_s = run(fresh, engine::ActionMode::kRestoreNv, restored_dump);
  // Only the nv and efs sections are compared, so other fields the dump may carry are not checked.
  t.restored_whole = restored_dump["nv"] == calibrated_dump["nv"] &&
                     restored_dump["efs"] == calibrated_dump["efs"];
  return t;
}

// Takes its argument by value so sorting leaves the caller's vector alone. For an even count it
// picks the upper middle, e.g. {1, 2, 3, 4} gives 3. A failed round's -1 sorts first and can
// become the median; an empty vector gives -1.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;          // fast timing: quick, so several
  int literal_rounds = 1;  // the reference: two minutes a round
  // Arguments are read in pairs, so a trailing flag without a value is ignored, and an unknown
  // name skips its neighbour too. Values below 1 or not numeric become 1.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--literal-rounds") == 0)
      literal_rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  ::setenv("VELTO_TIME_SCALE", "1", 1);
  const fs::path root =
      fs::temp_directory_path() / ("velto-cal-bench-" + std::to_string(::getpid()));
  fs::remove_all(root);
  std::vector<double> fast_backup, fast_restore, literal_backup, literal_restore;
  bool whole = true;
  const auto measure = [&](link::LinkTiming timing, std::vector<double>& backup,
                           std::vector<double>& restore) {
    // Each round builds its tree under root/<timing name>, and the whole root is removed
    // afterwards, so every round starts with an empty backup folder and device folder.
    const Timing t = Measure(root / link::LinkTimingName(timing), timing);
    fs::remove_all(root);
    backup.push_back(t.backup_s);
    restore.push_back(t.restore_s);
    whole = whole && t.restored_whole;
    std::printf("%-8s backup %7.2f s  restore %7.2f s  router %s\n", link::LinkTimingName(timing),
                t.backup_s, t.restore_s,
                t.restored_whole ? "restored whole" : "NOT restored whole");
    std::fflush(stdout);
  };
  // Rounds alternate, so both timings meet the same load.
  for (int i = 0; i < std::max(rounds, literal_rounds); ++i) {
    if (i < rounds) measure(link::LinkTiming::kFast, fast_backup, fast_restore);
    if (i < literal_rounds) measure(link::LinkTiming::kLiteral, literal_backup, literal_restore);
  }
  const double fb = Median(fast_backup), fr = Median(fast_restore);
  const double lb = Median(literal_backup), lr = Median(literal_restore);

  std::printf(
      "\nfull lists: 677 radio, 4 common, 29 lock NV items; 422 EFS items; 12 paired files\n");
  std::printf("medians of %d fast and %d literal rounds\n", rounds, literal_rounds);
  std::printf("%-8s %12s %12s %10s %8s\n", "", "fast (s)", "literal (s)", "literal/fast", "goal");
  std::printf("%-8s %12.2f %12.2f %10.1fx %7s\n", "backup", fb, lb, lb / fb, "3 s");
  std::printf("%-8s %12.2f %12.2f %10.1fx %7s\n", "restore", fr, lr, lr / fr, "5 s");
  // The goal is judged on the fast medians alone; the literal timing is only a reference beside
  // them.
  const bool met = fb > 0 && fb <= 3.0 && fr > 0 && fr <= 5.0;
  std::printf("goal %s; every restore %s\n", met ? "met" : "NOT met",
              whole ? "left the router's calibration whole" : "FAILED to restore the calibration");
  // The exit status needs all four medians positive and every restore whole; missing the 3 s or 5
  // s goal does not change it.
  return fb > 0 && fr > 0 && lb > 0 && lr > 0 && whole ? 0 : 1;
}
