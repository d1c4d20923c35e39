#pragma once

// The detection and update workers around the engine against the simulated router: the parts
// they run on (discovery over the device directory, installers that only count), a whole update
// as the button starts it, and what the archive holds afterwards.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/update_fixture.h"
#include "host/installers.h"
#include "host/port_discovery.h"
#include "host/web_version.h"
#include "platform/devdir/devdir_host_devices.h"
#include "ui/router_workers.h"

namespace velto::testing {

namespace fs = std::filesystem;

// The installers only count: the simulated router needs no drivers and no switch.
class CountingInstallers final : public host::Installers {
 public:
  void RunStorageModeSwitch() override { ++switches; }
  void InstallDrivers() override { ++drivers; }
  void InstallOldDrivers() override { ++old_drivers; }
  std::atomic<int> switches{0}, drivers{0}, old_drivers{0};
};

// What differs between two calibrations, for a failure message a reader can act on.
inline std::string Difference(const RouterCalibration& now, const RouterCalibration& then) {
  std::string out;
  for (const auto& [item, hex] : then.nv) {
    const auto it = now.nv.find(item);
    if (it == now.nv.end() || it->second != hex) out += " nv " + std::to_string(item);
  }
  for (const auto& [path, file] : then.efs) {
    const auto it = now.efs.find(path);
    if (it == now.efs.end() || it->second != file) out += " efs " + path;
  }
  if (now.nv.size() != then.nv.size()) out += " (nv item count differs)";
  if (now.efs.size() != then.efs.size()) out += " (efs file count differs)";
  if (now.mac != then.mac) out += " mac " + now.mac + " was " + then.mac;
  return out.empty() ? "nothing" : out;
}

// A router whose ninth version the sample package fits.
inline constexpr const char* kFittingKey = "MW9615_EUV01.00.10";

class WorkersFixture : public UpdateFixture {
 protected:
  WorkersFixture()
      : devices_(platform::devdir::MakeDeviceDirHostDevices(device_dir())),
        discovery_(*devices_, host::UsbDeviceTable::BuiltIn()) {
    sim_config.versions[8] = kFittingKey;
  }

  std::unique_ptr<ui::RouterWorkers> MakeWorkers(host::WebVersionQuery* web = nullptr,
                                                 engine::RestorePolicy policy = {}) {
    auto request = Request(engine::ActionMode::kDownload);
    request.port = 0;  // detection finds it
    return std::make_unique<ui::RouterWorkers>(
        ui::WorkerParts{engine(), discovery_, installers_, web, clock(), &recorder, archive_root(),
                        policy},
        request);
  }

  // Detection until the router answered with its version (or showed its download port), as the
  // front ends wait before they offer the update, then the update as the button starts it.
  std::int32_t RunUpdate(ui::RouterWorkers& workers) {
    workers.StartDetection();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const auto seen = workers.Sighting();
      const bool known = !seen.version_text.empty() || seen.download_port != 0;
      if (seen.device_ready && seen.cycles > 0 && known) break;
      if (std::chrono::steady_clock::now() >= end) {
        ADD_FAILURE() << "detection never found the router";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    workers.StopDetection();
    workers.SetUpdateRunning();
    workers.StartUpdate();
    return update::ResultCode(workers.JoinUpdate());
  }
  // Why the update ended as it did (empty after one that succeeded), and on what ground.
  static std::string Why(ui::RouterWorkers& workers) {
    const auto failure = workers.JoinUpdate().failure;
    return failure ? failure->sentence : std::string();
  }
  static std::optional<engine::Cause> CauseOf(ui::RouterWorkers& workers) {
    const auto failure = workers.JoinUpdate().failure;
    return failure ? std::optional(failure->cause) : std::nullopt;
  }

  std::vector<std::int32_t> Values(engine::NotifyKind kind) const {
    std::vector<std::int32_t> out;
    for (const auto& n : recorder.records()) {
      if (n.kind == kind && n.channel == 0) out.push_back(n.value);
    }
    return out;
  }

  // Everything the run reported, a line each, for a reader of a failure.
  std::string Log() const {
    std::string out;
    for (const auto& line : recorder.Lines()) out += line + "\n";
    return out;
  }

  fs::path archive_root() const { return root() / "archive"; }
  fs::path saved() const { return backup_folder() / update::kSavedFolderName; }
  std::size_t ArchiveEntries() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& router : fs::directory_iterator(archive_root(), ec)) {
      for (const auto& entry : fs::directory_iterator(router.path(), ec)) {
        if (entry.is_directory()) ++n;
      }
    }
    return n;
  }

  std::unique_ptr<platform::HostDevices> devices_;
  host::PortDiscovery discovery_;
  CountingInstallers installers_;
};

}  // namespace velto::testing
