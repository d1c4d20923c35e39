#pragma once

// A whole update against the simulated router, as the update worker runs it around the engine:
// a router that carries the sample package's full calibration (every listed NV item, EFS item
// file and paired file, each with its own contents), the steps before and after the download,
// the repair from a saved backup, and the comparison of the router's calibration with what it
// was before anything ran.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"
#include "engine/flash_fixture.h"
#include "sim/bytes.h"
#include "support/calibrated_router.h"

namespace velto::testing {

// The calibration a router holds: NV items (hex), EFS files (size and hash), the WiFi MAC.
struct RouterCalibration {
  std::map<int, std::string> nv;
  std::map<std::string, std::string> efs;
  std::string mac;
  bool operator==(const RouterCalibration&) const = default;
};

class UpdateFixture : public FlashFixture {
 protected:
  UpdateFixture() {
    FillCalibration(sim_config, engine().config());
    LoadPartitionTable(sim_config, package_folder());
  }

  // The router's calibration: only what the package's lists name, so that the flags and items a
  // run changes on purpose (the factory-test flag) do not count.
  RouterCalibration Snapshot() {
    const auto& cfg = engine().config();
    const auto [items, paths] = CalibrationNamesOf(cfg);

    const auto dump = router().Dump();
    RouterCalibration out;
    for (const auto& [item, hex] : dump["nv"].items()) {
      if (items.count(std::stoi(item))) out.nv[std::stoi(item)] = hex.get<std::string>();
    }
    for (const auto& [path, file] : dump["efs"].items()) {
      if (paths.count(path)) {
        out.efs[path] = std::to_string(file["size"].get<std::size_t>()) + ":" +
                        file["fnv64"].get<std::string>();
      }
    }
    out.mac = dump["wifi_mac"].get<std::string>();
    return out;
  }

  // Waits (real time) until the router shows a port; its number or 0.
  int WaitForAnyPort(int timeout_ms = 15000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      if (const int port = CurrentPort(); port != 0) return port;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }

  // The probe the worker makes before the engine's operation: 0 when the router answered.
  int Probe(engine::DownloadRequest& request) {
    request.port = WaitForAnyPort();
    std::string text;
    // A fresh probe: what the router was before says nothing about it now.
    engine().Session(0).SetPhonePresent(0);
    return engine().GetPhoneVersion(0, request.port, text);
  }

  // velto download: the probe, then the engine's download.
  int RunDownload() {
    auto request = Request(engine::ActionMode::kDownload);
    download_end_ = SIZE_MAX;
    if (Probe(request) != 0) return -1;
    const int result = engine().Download(request);
    download_end_ = recorder.records().size();
    return result;
  }

  // The worker's road through one update: the probe that opens the router's port, the steps
  // before, the probe of the router that comes back from their reset, the download, the steps
  // after (whatever the download gave).
  int RunWholeUpdate() {
    auto request = Request(engine::ActionMode::kDownload);
    download_end_ = SIZE_MAX;
    if (Probe(request) != 0) return -1;
    engine().BeforeDownload(request);
    if (Probe(request) != 0) {
      download_end_ = recorder.records().size();
      engine().AfterDownload(request);
      return -1;
    }
    const int result = engine().Download(request);
    download_end_ = recorder.records().size();
    engine().AfterDownload(request);
    return result;
  }

  // velto repair --from the backup folder: the engine restores from a copy and removes it, the
  // saved folder stays.
  int RepairFromBackup() {
    const auto copy = root() / "repair-copy";
    std::error_code ec;
    std::filesystem::remove_all(copy, ec);
    std::string error;
    if (!calibration::CopyBackupFolder(backup_folder(), copy, error)) {
      ADD_FAILURE() << error;
      return -1;
    }
    auto request = Request(engine::ActionMode::kRepair);
    request.do_backup = 0;
    request.nv_folder = copy;
    if (Probe(request) != 0) return -1;
    return engine().Download(request);
  }

  // True when the backup folder holds a whole backup (its check passes).
  bool BackupWhole() {
    return calibration::CheckBackupFolder(backup_folder(), engine().config(), 0, true).ok;
  }
  bool BackupPresent() const {
    std::error_code ec;
    return std::filesystem::exists(backup_folder() / calibration::NvFileName(0), ec);
  }

  // The number of notifications when the engine's operation ended (the steps after it follow).
  std::size_t download_end_ = SIZE_MAX;
};

}  // namespace velto::testing
