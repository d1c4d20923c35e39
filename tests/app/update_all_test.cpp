// Several simulated routers updated side by side: each on its own channel, found again at its own
// place after every restart, with its own calibration and its own result; one router's fault
// fails that router alone.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "support/process.h"
#include "support/simulated_routers.h"
#include "support/temp_folder.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

// Calibration that differs item by item; the simulator gives every further router its own.
constexpr const char* kCalibratedRouter =
    R"({"location": "1-1.3", "nv": {"6700": "11 22 33 44", "4700": "55 66", "23": "77"}})";

class UpdateAll : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(temp_.path() / "devices"); }
  ProcessResult Velto(std::vector<std::string> args) {
    args.insert(args.begin(), {VELTO_BINARY, "--device-dir", temp_ / "devices"});
    return RunProcess(args,
                      {"VELTO_TIME_SCALE=0.05", "TMPDIR=" + temp_.path().string(),
                       "XDG_DATA_HOME=" + (temp_ / "data")},
                      120000);
  }
  // The result line's routers, by location.
  static std::map<std::string, nlohmann::json> Rows(const ProcessResult& r) {
    std::map<std::string, nlohmann::json> rows;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.value("kind", "") == "result" && j.contains("routers")) {
        for (const auto& row : j["routers"]) rows[row["location"]] = row;
      }
    }
    return rows;
  }

  TempFolder temp_{"velto-update-all"};
};

TEST_F(UpdateAll, EveryRouterIsUpdatedKeepingItsOwnCalibration) {
  for (const int count : {2, 8}) {
    SCOPED_TRACE(std::to_string(count) + " routers");
    // Each count starts from an empty folder: no backup, archive or device of the last one.
    for (const auto& entry : fs::directory_iterator(temp_.path())) fs::remove_all(entry.path());
    SetUp();
    SimulatedRouters sim(temp_, count, std::string(R"({"router": )") + kCalibratedRouter + "}");
    ASSERT_TRUE(sim.Ready());
    const auto before = sim.States();
    ASSERT_EQ(before.size(), static_cast<std::size_t>(count));
    for (int k = 1; k < count; ++k) {
      ASSERT_NE(before[0]["nv"], before[k]["nv"]) << "the simulated routers share calibration";
      ASSERT_NE(before[0]["imei"], before[k]["imei"]);
    }

    const ProcessResult r = Velto({"--json", "update", "--all", "--yes"});
    ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
    const auto rows = Rows(r);
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(count)) << r.out;
    std::set<int> channels;
    for (int k = 1; k <= count; ++k) {
      const std::string at = k == 1 ? "1-1.3" : "1-1.3." + std::to_string(k);
      ASSERT_TRUE(rows.count(at)) << at << r.out;
      EXPECT_EQ(rows.at(at)["result"], "updated") << rows.at(at);
      channels.insert(rows.at(at)["channel"].get<int>());
      // Its backup went into a folder of its own.
      EXPECT_TRUE(fs::exists(temp_.path() / "VeltoUpdate" / "backup" / at / "Channel0.nv"))
          << at << "\n"
          << r.err;
      // Every event line names the router it is about.
      EXPECT_NE(r.out.find(R"("location":")" + at + '"'), std::string::npos) << at;
    }
    EXPECT_EQ(channels.size(), static_cast<std::size_t>(count)) << "a channel each";

    const auto after = sim.States();
    for (int k = 0; k < count; ++k) {
      SCOPED_TRACE("router " + std::to_string(k + 1));
      EXPECT_NE(after[k]["flash"], before[k]["flash"]) << "not flashed";
      EXPECT_EQ(after[k]["nv"], before[k]["nv"]);
      EXPECT_EQ(after[k]["imei"], before[k]["imei"]);
      EXPECT_EQ(after[k]["wifi_mac"], before[k]["wifi_mac"]);
    }
  }
}

TEST_F(UpdateAll, ARouterResetInTheMiddleOfAnImageFailsAloneAndKeepsItsSavedCopy) {
  SimulatedRouters sim(temp_, 3,
                       std::string(R"({"faults_on": 2, "faults": [{"kind": "reset_mid_image",
                           "after_bytes": 1000}], "router": )") +
                           kCalibratedRouter + "}");
  ASSERT_TRUE(sim.Ready());
  auto before = sim.States();

  const ProcessResult r = Velto({"--json", "update", "--all", "--yes"});
  EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("1 of 3 routers were not updated"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("velto: 1-1.3.2 ("), std::string::npos) << r.err;
  const auto rows = Rows(r);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  EXPECT_EQ(rows.at("1-1.3")["result"], "updated");
  EXPECT_EQ(rows.at("1-1.3.3")["result"], "updated");
  EXPECT_EQ(rows.at("1-1.3.2")["result"], "failed");
  EXPECT_TRUE(
      fs::exists(temp_.path() / "VeltoUpdate" / "backup" / "1-1.3.2" / "SaveNV" / "Channel0.nv"))
      << r.err;

  const auto after = sim.States();
  for (int k : {0, 2}) {
    EXPECT_NE(after[k]["flash"], before[k]["flash"]) << k;
    EXPECT_EQ(after[k]["nv"], before[k]["nv"]) << k;
  }

  // The failure names the command that finishes it, and that command repairs the failed router
  // from its own saved copy; the others keep theirs. A router in its download mode cannot say
  // who it is, but its copy is the only calibration that waits for a repair: no word is asked.
  EXPECT_NE(r.err.find("to finish it, run: " + std::string(VELTO_BINARY) + " --device-dir " +
                       (temp_ / "devices") + " --json update --all --yes\n"),
            std::string::npos)
      << r.err;
  const ProcessResult again = Velto({"--json", "update", "--all", "--yes"});
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_EQ(Rows(again).at("1-1.3.2")["result"], "repaired") << again.out;
  auto repaired = sim.States();
  // The factory-test flag is no calibration and no backup holds it: a flash that did not finish
  // takes it, with one router as with several.
  repaired[1]["nv"].erase("453");
  before[1]["nv"].erase("453");
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("router " + std::to_string(k + 1));
    EXPECT_EQ(repaired[k]["nv"], before[k]["nv"]);
    EXPECT_EQ(repaired[k]["imei"], before[k]["imei"]);
    EXPECT_EQ(repaired[k]["wifi_mac"], before[k]["wifi_mac"]);
  }
  EXPECT_NE(repaired[1]["flash"], before[1]["flash"]) << "the failed router was not flashed";
  EXPECT_FALSE(
      fs::exists(temp_.path() / "VeltoUpdate" / "backup" / "1-1.3.2" / "SaveNV" / "Channel0.nv"))
      << "the saved copy outlived its restore\n"
      << again.err;
}

TEST_F(UpdateAll, ARouterThatNeverComesBackFailsAloneAndTheOthersFinish) {
  SimulatedRouters sim(temp_, 2,
                       std::string(R"({"faults_on": 2, "faults": [{"kind": "no_return"}],
                           "router": )") +
                           kCalibratedRouter + "}");
  ASSERT_TRUE(sim.Ready());
  const auto before = sim.States();

  const ProcessResult r = Velto({"--json", "update", "--all", "--yes"});
  EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
  const auto rows = Rows(r);
  ASSERT_EQ(rows.size(), 2u) << r.out;
  EXPECT_EQ(rows.at("1-1.3")["result"], "updated");
  EXPECT_EQ(rows.at("1-1.3.2")["result"], "failed");
  EXPECT_NE(r.err.find("velto: 1-1.3.2 ("), std::string::npos) << r.err;
  const auto after = sim.States();
  EXPECT_NE(after[0]["flash"], before[0]["flash"]);
  EXPECT_EQ(after[0]["nv"], before[0]["nv"]);
}

// watch --all shows each router at its place with its own IMEI, and Ctrl-C ends it normally.
TEST_F(UpdateAll, WatchShowsEveryRouterAtItsPlace) {
  SimulatedRouters sim(temp_, 2, std::string(R"({"router": )") + kCalibratedRouter + "}");
  ASSERT_TRUE(sim.Ready());
  const auto before = sim.States();
  RunningProcess watch(
      {VELTO_BINARY, "--device-dir", temp_ / "devices", "--json", "watch", "--all"},
      {"VELTO_TIME_SCALE=0.05", "TMPDIR=" + temp_.path().string()});
  std::map<std::string, std::string> imei_at;
  while (imei_at.size() < 2) {
    const auto line = watch.NextLine(30000);
    ASSERT_TRUE(line) << "watch --all stopped showing cycles";
    const auto j = nlohmann::json::parse(*line, nullptr, false);
    if (j.is_object() && j.value("kind", "") == "cycle" && !j.value("imei", "").empty()) {
      imei_at[j["location"]] = j["imei"];
    }
  }
  EXPECT_EQ(imei_at["1-1.3"], before[0]["imei"]);
  EXPECT_EQ(imei_at["1-1.3.2"], before[1]["imei"]);
  watch.Signal(SIGINT);
  EXPECT_EQ(watch.Wait(30000).exit_status, 0);
  EXPECT_EQ(sim.States()[0]["flash"], before[0]["flash"]) << "watching wrote to the router";
}

TEST_F(UpdateAll, SimulateStartsSeveralRoutersAndTheTableShowsEach) {
  const ProcessResult r =
      RunProcess({VELTO_BINARY, "--simulate", "3", "update", "--all", "--yes"},
                 {"VELTO_TIME_SCALE=0.05", "TMPDIR=" + temp_.path().string()}, 120000);
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  for (const char* at : {"1-12  ", "1-22  ", "1-32  "}) {
    EXPECT_NE(r.out.find(at), std::string::npos) << at << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("LOCATION"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("1-22: "), std::string::npos) << "lines name their router\n" << r.err;
}

}  // namespace
}  // namespace velto::testing
