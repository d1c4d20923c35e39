// Two simulated routers in one device directory, each plugged in at its own place: --at picks
// one and the other is never touched, and a command that changes a router refuses to guess.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/process.h"
#include "support/temp_folder.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

// One velto-sim process publishing its router in the shared folder.
class SimulatedRouter {
 public:
  SimulatedRouter(const TempFolder& temp, const std::string& name, const std::string& router)
      : dump_(temp / (name + "-dump.json")),
        process_(
            {(fs::path(VELTO_BINARY).parent_path().parent_path() / "sim" / "velto-sim").string(),
             "--device-dir", temp / "devices", "--scenario",
             temp.Write(name + ".json", R"({"router": )" + router + "}"), "--dump", dump_},
            {"VELTO_TIME_SCALE=0.05"}) {}

  bool Ready() {
    const auto line = process_.NextLine(20000);
    return line && line->starts_with("ready");
  }
  // Its state as it dumps it; the programs the PC ran are the PC's doing, not the router's.
  nlohmann::json State() {
    fs::remove(dump_);
    process_.Signal(SIGUSR1);
    for (int i = 0; i < 2000 && !fs::exists(dump_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return Without(dump_);
  }
  // Its state after it stopped (its port closed).
  nlohmann::json FinalState() {
    process_.Signal(SIGTERM);
    process_.Wait();
    return Without(dump_);
  }

 private:
  static nlohmann::json Without(const std::string& file) {
    std::ifstream in(file);
    auto j = nlohmann::json::parse(in, nullptr, false);
    if (j.is_discarded()) return {};
    auto& history = j["history"];
    history.erase(std::remove_if(history.begin(), history.end(),
                                 [](const auto& e) { return e["event"] == "program"; }),
                  history.end());
    return j;
  }

  std::string dump_;
  RunningProcess process_;
};

class TwoRouters : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_.path() / "devices");
    ASSERT_TRUE(near_.Ready());
    ASSERT_TRUE(far_.Ready());
  }
  ProcessResult Velto(std::vector<std::string> args) {
    args.insert(args.begin(), {VELTO_BINARY, "--device-dir", temp_ / "devices"});
    return RunProcess(args, {"VELTO_TIME_SCALE=0.05", "TMPDIR=" + temp_.path().string(),
                             "XDG_DATA_HOME=" + (temp_ / "data")});
  }

  TempFolder temp_{"velto-two-routers"};
  // The far router's ports come first in every list, so the name rules alone would pick it.
  SimulatedRouter far_{temp_, "far",
                       R"({"location": "1-1.5", "diag_port": 2, "ui_port": 1, "download_port": 3,
                           "imei": "861234567890999", "wifi_mac": "001A2B3C4D99"})"};
  SimulatedRouter near_{temp_, "near",
                        R"({"location": "1-1.3", "diag_port": 12, "ui_port": 11,
                            "download_port": 13})"};
};

TEST_F(TwoRouters, PortsShowsWhereEachRouterIs) {
  const ProcessResult r = Velto({"--json", "ports"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["routers"].size(), 2u) << r.out;
  EXPECT_EQ(doc["routers"][0]["location"], "1-1.5");
  ASSERT_EQ(doc["routers"][0]["ports"].size(), 1u) << r.out;
  EXPECT_EQ(doc["routers"][0]["ports"][0]["number"], 2);
  EXPECT_EQ(doc["routers"][1]["location"], "1-1.3");
  for (const auto& p : doc["ports"]) {
    EXPECT_EQ(p["location"], p["number"].get<int>() < 10 ? "1-1.5" : "1-1.3") << p;
  }
  const ProcessResult human = Velto({"ports"});
  EXPECT_NE(human.out.find(")  Mobile WiFi Diagnostics Interface  [diagnostic, kvodcdiag]"),
            std::string::npos)
      << human.out;
  EXPECT_NE(human.out.find("1-1.3: port 12 ("), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("at 1-1.3"), std::string::npos) << human.out;
}

TEST_F(TwoRouters, ChangingCommandsRefuseToGuessAndReadingOnesTakeTheRouterNamed) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"update", "--yes"},
                                               {"flash"},
                                               {"download"},
                                               {"backup", "--to", temp_ / "backup"},
                                               {"nv", "write", "550", "00"}}) {
    SCOPED_TRACE(args.front());
    const ProcessResult r = Velto(args);
    EXPECT_EQ(r.exit_status, 64) << r.out << r.err;
    EXPECT_NE(r.err.find("2 routers are plugged in"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("velto:   1-1.5  port 2 ("), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("velto:   1-1.3  port 12 ("), std::string::npos) << r.err;
  }
  const ProcessResult far = Velto({"--at", "1-1.5", "--json", "info"});
  EXPECT_EQ(far.exit_status, 0) << far.err;
  EXPECT_NE(far.out.find("861234567890999"), std::string::npos) << far.out;
  const ProcessResult nowhere = Velto({"--at", "2-1", "info"});
  EXPECT_EQ(nowhere.exit_status, 69);
  EXPECT_NE(nowhere.err.find("no router at 2-1"), std::string::npos) << nowhere.err;
}

TEST_F(TwoRouters, UpdateAtALocationUpdatesThatRouterAndLeavesTheOtherAlone) {
  const nlohmann::json far_before = far_.State();
  ASSERT_FALSE(far_before.is_null());
  const nlohmann::json near_before = near_.State();

  const ProcessResult r = Velto({"--at", "1-1.3", "update", "--yes"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("velto: router found on port 12 ("), std::string::npos) << r.err;

  const nlohmann::json near_after = near_.FinalState();
  EXPECT_NE(near_after["flash"], near_before["flash"]) << "the router at 1-1.3 was not flashed";
  EXPECT_EQ(near_after["imei"], near_before["imei"]);
  EXPECT_EQ(near_after["nv"], near_before["nv"]);
  EXPECT_EQ(far_.State().dump(), far_before.dump());
}

}  // namespace
}  // namespace velto::testing
