#pragma once

// The engine against a simulated router that carries the sample package's full calibration: every
// listed NV item, every EFS item file and every file paired by path, with contents that differ
// item by item, plus what reading a backup folder back needs.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"
#include "commands/channel_service.h"
#include "sim/bytes.h"
#include "support/calibrated_router.h"
#include "support/engine_sim_fixture.h"

namespace velto::testing {

inline std::string Fnv64(std::span<const std::uint8_t> b) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

class CalibrationSimFixture : public EngineSimFixture {
 protected:
  // The EFS item that is larger than one reply can carry.
  static constexpr std::size_t kLargeItemIndex = 5;
  static constexpr std::size_t kLargeItemSize = 2000;

  // The sample package's lists, cut to a few dozen items unless a test asks for all of them (a
  // full backup is a few thousand exchanges).
  explicit CalibrationSimFixture(bool full_lists = false) : finder_(device_dir()) {
    engine().SetPortFinder(&finder_);
    if (!full_lists) {
      EditConfig(engine(), [](auto& cfg) {
        cfg.rf_nv_items.resize(std::min<std::size_t>(cfg.rf_nv_items.size(), 60));
        cfg.lock_nv_items.resize(std::min<std::size_t>(cfg.lock_nv_items.size(), 5));
        cfg.efs_rf_items.resize(std::min<std::size_t>(cfg.efs_rf_items.size(), 30));
      });
    }
    FillCalibration(sim_config, engine().config(), LargeItem{kLargeItemIndex, kLargeItemSize});
    LoadPartitionTable(sim_config, package_folder());
  }

  // A second router: the same unit after a reflash (IMEI, barcode and persistent items only).
  sim::SimConfig FreshRouterConfig() const {
    sim::SimConfig fresh = sim_config;
    fresh.nv.clear();
    fresh.efs.clear();
    fresh.wifi_mac = {};
    return fresh;
  }

  // Starts the router and opens channel 0 on its port, as the probe before an operation does.
  ::testing::AssertionResult StartAndOpen() {
    auto started = StartRouter();
    if (!started) return started;
    if (!engine().OpenChannelPort(0, CurrentPort())) {
      return ::testing::AssertionFailure() << "cannot open Com" << CurrentPort();
    }
    return ::testing::AssertionSuccess();
  }
  // Stops the running router and starts another in its place.
  ::testing::AssertionResult SwapRouter(const sim::SimConfig& next) {
    engine().channels().RunChannelOperation(kOpClosePort, 0);
    sim_config = next;
    return StartAndOpen();
  }

  // The router's NV items (hex) and EFS files (size and hash) from its dump.
  struct RouterCalibration {
    std::map<int, std::string> nv;
    std::map<std::string, std::pair<std::size_t, std::string>> efs;
    std::string mac;
  };
  RouterCalibration Snapshot() {
    const auto dump = router().Dump();
    RouterCalibration out;
    for (const auto& [item, hex] : dump["nv"].items()) out.nv[std::stoi(item)] = hex;
    for (const auto& [path, file] : dump["efs"].items()) {
      out.efs[path] = {file["size"].get<std::size_t>(), file["fnv64"].get<std::string>()};
    }
    out.mac = dump["wifi_mac"].get<std::string>();
    return out;
  }

  static std::vector<std::uint8_t> ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

  // Compares a backup folder with the router it came from, item by item and file by file.
  void ExpectBackupMatches(const std::filesystem::path& folder, const RouterCalibration& router) {
    const auto& cfg = engine().config();
    const auto records = calibration::ParseNvRecords(ReadAll(folder / "Channel0.nv"));
    ASSERT_TRUE(records);
    const auto listed = calibration::PcNvItemList(cfg);
    ASSERT_EQ(records->size(), listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const auto& r = (*records)[i];
      EXPECT_EQ(r.item, listed[i]);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(sim::ToHex(r.data), router.nv.at(r.item)) << r.item;
    }
    std::size_t files = 0;
    auto expect_file = [&](std::int32_t item, const std::string& path) {
      const auto bytes = ReadAll(folder / "ITEM_EFS_RFNV" / calibration::EfsItemFileName(item));
      ASSERT_TRUE(router.efs.count(path)) << path;
      EXPECT_EQ(bytes.size(), router.efs.at(path).first) << path;
      EXPECT_EQ(Fnv64(bytes), router.efs.at(path).second) << path;
      ++files;
    };
    for (auto item : cfg.efs_rf_items) expect_file(item, calibration::RfnvItemPath(item));
    for (const auto& pair : cfg.efs_items_by_path) expect_file(pair.item, pair.path);
    EXPECT_EQ(calibration::ListFiles(folder / "ITEM_EFS_RFNV").size(), files);
  }

  DeviceDirPortFinder finder_;
};

}  // namespace velto::testing
