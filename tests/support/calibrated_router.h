#pragma once

// What the tests that run the engine against a simulated router with real calibration share: the
// port discovery over the device directory the simulator keeps, and a router configuration that
// carries every calibration item a package lists (NV items, EFS item files, files paired by path),
// with contents that differ item by item, plus the package's partition table.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include "calibration/backup_format.h"
#include "config/download_config.h"
#include "host/port_finder.h"
#include "platform/devdir/device_dir.h"
#include "sim/config.h"

namespace velto::testing {

// The NV items and EFS paths a package's lists name: what a router's calibration is, for tests
// that compare it before and after.
struct CalibrationNames {
  std::set<int> nv_items;
  std::set<std::string> efs_paths;
};
inline CalibrationNames CalibrationNamesOf(const config::DownloadServiceConfig& cfg) {
  CalibrationNames names;
  for (const auto* list : {&cfg.rf_nv_items, &cfg.common_nv_items, &cfg.lock_nv_items}) {
    names.nv_items.insert(list->begin(), list->end());
  }
  for (auto item : cfg.efs_rf_items) names.efs_paths.insert(calibration::RfnvItemPath(item));
  for (const auto& pair : cfg.efs_items_by_path) names.efs_paths.insert(pair.path);
  return names;
}

// What discovery answers, read from the device directory the simulator keeps.
class DeviceDirPortFinder final : public host::PortFinder {
 public:
  explicit DeviceDirPortFinder(std::string dir) : dir_(std::move(dir)) {}
  bool FindDiagOrDownloadPort(int& port) override {
    const int found = platform::devdir::FindDiagOrDownloadPort(dir_);
    if (found == 0) return false;
    port = found;
    return true;
  }
  bool IsDiagPortGone(int port) override {
    for (const auto& p : platform::devdir::ListPorts(dir_)) {
      if (p.number == port) return false;
    }
    return true;
  }

 private:
  std::string dir_;
};

// Bytes that differ with the seed: no two items hold the same calibration.
inline sim::Bytes CalibrationPattern(std::size_t size, std::uint32_t seed) {
  sim::Bytes b(size);
  for (std::size_t k = 0; k < size; ++k) b[k] = static_cast<std::uint8_t>(seed * 31 + k * 7 + 1);
  return b;
}

// One EFS item file made larger than one reply carries.
struct LargeItem {
  std::size_t index;
  std::size_t size;
};

// Gives the router every item the configuration's lists name. The IMEI and the barcode stay the
// router's own; paired files alternate between small item files and regular files of several
// blocks.
inline void FillCalibration(sim::SimConfig& sim, const config::DownloadServiceConfig& cfg,
                            std::optional<LargeItem> large = std::nullopt) {
  for (const auto* list : {&cfg.rf_nv_items, &cfg.common_nv_items, &cfg.lock_nv_items}) {
    for (auto item : *list) {
      if (item == 550 || item == 22) continue;
      sim.nv[static_cast<std::uint16_t>(item)] =
          CalibrationPattern(128, static_cast<std::uint32_t>(item));
    }
  }
  for (std::size_t i = 0; i < cfg.efs_rf_items.size(); ++i) {
    const auto item = cfg.efs_rf_items[i];
    const std::size_t size = large && i == large->index ? large->size : 8 + item % 90;
    sim.efs[calibration::RfnvItemPath(item)] =
        sim::EfsFile{true, CalibrationPattern(size, static_cast<std::uint32_t>(item))};
  }
  for (std::size_t i = 0; i < cfg.efs_items_by_path.size(); ++i) {
    const auto& pair = cfg.efs_items_by_path[i];
    const bool item = i % 3 == 0;
    sim.efs[pair.path] = sim::EfsFile{
        item, CalibrationPattern(item ? 40 : 600 + 37 * i, static_cast<std::uint32_t>(pair.item))};
  }
}

// The partition table the router holds before any update: the package's own.
inline void LoadPartitionTable(sim::SimConfig& sim, const std::filesystem::path& package) {
  std::ifstream table(package / "partition.mbn", std::ios::binary);
  sim.partition_table.assign(std::istreambuf_iterator<char>(table), {});
}

}  // namespace velto::testing
