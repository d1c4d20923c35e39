// Two simulated routers in one device directory, each plugged in at its own place or where the
// system does not say: --at or a port picks one and the other is never touched, and a command
// that changes a router refuses to guess.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/process.h"
#include "support/simulated_routers.h"
#include "support/temp_folder.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

// Fixture with two simulated routers whose files share one device directory. The far router is at
// 1-1.5 on ports 1 to 3 and has a known IMEI and MAC. The near router is at 1-1.3 on ports 11 to
// 13.
class TwoRouters : public ::testing::Test {
 protected:
  // The members, including both routers, are already constructed when SetUp runs. A failed
  // assertion here ends the test before any command starts.
  void SetUp() override {
    fs::create_directories(temp_.path() / "devices");
    ASSERT_TRUE(near_.Ready());
    ASSERT_TRUE(far_.Ready());
  }
  // Each call passes the same --device-dir, so every command sees both routers. TMPDIR and
  // XDG_DATA_HOME point inside the temp folder, so files the tool leaves stay out of the user's
  // own folders.
  ProcessResult Velto(std::vector<std::string> args) {
    args.insert(args.begin(), {VELTO_BINARY, "--device-dir", temp_ / "devices"});
    return RunProcess(args, {"VELTO_TIME_SCALE=0.05", "TMPDIR=" + temp_.path().string(),
                             "XDG_DATA_HOME=" + (temp_ / "data")});
  }

  // Members are built in declaration order, and both routers take temp_ in their initializers.
  // temp_ must stay above them, or they would receive a folder not yet constructed.
  TempFolder temp_{"velto-two-routers"};
  // The far router's ports come first in every list, so the name rules alone would pick it.
  SimulatedRouter far_{temp_, "far",
                       R"({"location": "1-1.5", "diag_port": 2, "ui_port": 1, "download_port": 3,
                           "imei": "861234567890999", "wifi_mac": "001A2B3C4D99"})"};
  SimulatedRouter near_{temp_, "near",
                        R"({"location": "1-1.3", "diag_port": 12, "ui_port": 11,
                            "download_port": 13})"};
};

// The JSON lists the routers in order, far first, and the test expects only one port under the far
// router: number 2, its diag_port.
TEST_F(TwoRouters, PortsShowsWhereEachRouterIs) {
  const ProcessResult r = Velto({"--json", "ports"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto doc = nlohmann::json::parse(r.out);
  ASSERT_EQ(doc["routers"].size(), 2u) << r.out;
  EXPECT_EQ(doc["routers"][0]["location"], "1-1.5");
  ASSERT_EQ(doc["routers"][0]["ports"].size(), 1u) << r.out;
  EXPECT_EQ(doc["routers"][0]["ports"][0]["number"], 2);
  EXPECT_EQ(doc["routers"][1]["location"], "1-1.3");
  // Every entry in the flat port list carries its router's place. Ports 1 to 3 belong to the far
  // router, so port 2 must say "1-1.5", and port 12 must say "1-1.3".
  for (const auto& p : doc["ports"]) {
    EXPECT_EQ(p["location"], p["number"].get<int>() < 10 ? "1-1.5" : "1-1.3") << p;
  }
  // The human-readable listing must show a port's description and tags, a "1-1.3: port 12 (" line,
  // and the place the router was found at.
  const ProcessResult human = Velto({"ports"});
  EXPECT_NE(human.out.find(")  Mobile WiFi Diagnostics Interface  [diagnostic, kvodcdiag]"),
            std::string::npos)
      << human.out;
  EXPECT_NE(human.out.find("1-1.3: port 12 ("), std::string::npos) << human.out;
  EXPECT_NE(human.out.find("at 1-1.3"), std::string::npos) << human.out;
}

// Each command that changes a router must exit with 64 and list both routers, each with its place
// and diag port, without touching either.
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
  // A reading command named with --at reaches the far router even though the near one is also
  // plugged in. The far router's IMEI in the output proves which one answered.
  const ProcessResult far = Velto({"--at", "1-1.5", "--json", "info"});
  EXPECT_EQ(far.exit_status, 0) << far.err;
  EXPECT_NE(far.out.find("861234567890999"), std::string::npos) << far.out;
  // A place where no router is plugged in gives exit status 69 rather than the 64 of an ambiguous
  // choice.
  const ProcessResult nowhere = Velto({"--at", "2-1", "info"});
  EXPECT_EQ(nowhere.exit_status, 69);
  EXPECT_NE(nowhere.err.find("no router at 2-1"), std::string::npos) << nowhere.err;
}

// Updating the router at 1-1.3 must flash it while keeping its IMEI and nv data. The far router's
// state must stay byte-for-byte the same.
TEST_F(TwoRouters, UpdateAtALocationUpdatesThatRouterAndLeavesTheOtherAlone) {
  const nlohmann::json far_before = far_.State();
  // Without this check, two null states would compare equal and the final comparison would prove
  // nothing.
  ASSERT_FALSE(far_before.is_null());
  const nlohmann::json near_before = near_.State();

  const ProcessResult r = Velto({"--at", "1-1.3", "update", "--yes"});
  ASSERT_EQ(r.exit_status, 0) << r.out << r.err;
  // Port 12 is the near router's diag port, so this message shows the update went to the router
  // named with --at.
  EXPECT_NE(r.err.find("velto: router found on port 12 ("), std::string::npos) << r.err;

  const nlohmann::json near_after = near_.FinalState();
  EXPECT_NE(near_after["flash"], near_before["flash"]) << "the router at 1-1.3 was not flashed";
  EXPECT_EQ(near_after["imei"], near_before["imei"]);
  EXPECT_EQ(near_after["nv"], near_before["nv"]);
  // Comparing the dumped text covers every field of the far router's state at once.
  EXPECT_EQ(far_.State().dump(), far_before.dump());
}

// Router A on ports 1 to 3, router B on ports 11 to 13; A is listed first, so the name rules alone
// would pick it.
struct Plugging {
  // Shown by SCOPED_TRACE, so a failure names the setup it came from.
  const char* name;
  // Router a's JSON settings; a's diag port is 2 in each setup.
  const char* a;
  // Router b's JSON settings; the tests expect b's diag port to be 12.
  const char* b;
};
// Neither router has a place, so only their ports tell them apart.
const Plugging kTwoUnplaced{"two routers without a place",
                            R"({"unplaced": true, "diag_port": 2, "ui_port": 1, "download_port": 3,
                             "imei": "861234567890999", "wifi_mac": "001A2B3C4D99"})",
                            R"({"unplaced": true})"};
// Only a lacks a place; b sits at 1-1.3.
const Plugging kOneUnplaced{"one router without a place and one at 1-1.3",
                            R"({"unplaced": true, "diag_port": 2, "ui_port": 1, "download_port": 3,
                             "imei": "861234567890999", "wifi_mac": "001A2B3C4D99"})",
                            R"({"location": "1-1.3"})"};
// Both routers have a place, matching the TwoRouters fixture.
const Plugging kTwoPlaced{"two routers, each at its place",
                          R"({"location": "1-1.5", "diag_port": 2, "ui_port": 1, "download_port": 3,
                           "imei": "861234567890999", "wifi_mac": "001A2B3C4D99"})",
                          R"({"location": "1-1.3"})"};

// Builds a fresh pair of routers in their own temp folder from one Plugging, so a plain TEST can
// loop over setups. temp_ is declared above a_ and b_ so it is constructed before them.
class RouterPair {
 public:
  explicit RouterPair(const Plugging& plugging)
      : a_(temp_, "a", plugging.a), b_(temp_, "b", plugging.b) {}
  bool Ready() { return a_.Ready() && b_.Ready(); }
  // "@backup" stands for a path inside this pair's temp folder. The row tables are built before
  // any pair exists, so they cannot hold the real path.
  ProcessResult Velto(std::vector<std::string> args) {
    for (auto& arg : args) {
      if (arg == "@backup") arg = temp_ / "backup";
    }
    args.insert(args.begin(), {VELTO_BINARY, "--device-dir", temp_ / "devices"});
    return RunProcess(args, {"VELTO_TIME_SCALE=0.05", "TMPDIR=" + temp_.path().string(),
                             "XDG_DATA_HOME=" + (temp_ / "data")});
  }
  // Both routers' states, as one text to compare.
  std::string States() { return a_.State().dump() + "\n" + b_.State().dump(); }
  SimulatedRouter& a() { return a_; }
  SimulatedRouter& b() { return b_; }
  // Lets a test check afterwards that a refused backup created nothing.
  const TempFolder& temp() const { return temp_; }

 private:
  TempFolder temp_{"velto-router-pair"};
  SimulatedRouter a_;
  SimulatedRouter b_;
};

// For each of the three setups, every row's command must be refused with exit status 64 and that
// setup's expected wording. Neither router may change, and no backup folder may appear.
TEST(SeveralRouters, CommandsThatChangeARouterRefuseWhileTheyCannotTellWhich) {
  // The first line of the refusal for each setup; null: the command runs (update --all takes
  // placed routers side by side, tested on its own).
  struct Row {
    std::vector<std::string> args;
    const char* two_unplaced;
    const char* one_unplaced;
    const char* two_placed;
  };
  // Shared ending of the refusal when both routers lack a place. It leaves out the count, so only
  // the reason is checked.
  constexpr const char* kFollowedUnplaced =
      " of them are; after its first restart a router without a place could not be told apart";
  const Row rows[] = {
      {{"update", "--yes"},
       "2 routers are plugged in and the system does not say where 2 of them are; after its first "
       "restart a router without a place could not be told apart from the others:",
       "2 routers are plugged in and the system does not say where 1 of them is; after its first "
       "restart a router without a place could not be told apart from the others:",
       "2 routers are plugged in; name the one to work on with --at LOCATION:"},
      {{"update", "--all", "--yes"},
       "2 routers are plugged in and the system does not say where the routers on port 2 (",
       "2 routers are plugged in and the system does not say where the router on port 2 (",
       nullptr},
      {{"flash"},
       kFollowedUnplaced,
       "where 1 of them is; after its first restart",
       "name the one to work on with --at LOCATION:"},
      {{"download"},
       kFollowedUnplaced,
       "where 1 of them is; after its first restart",
       "name the one to work on with --at LOCATION:"},
      {{"backup", "--to", "@backup"},
       "2 routers are plugged in and the system does not say where 2 of them are; name the one to "
       "work on with --port N:",
       "2 routers are plugged in and the system does not say where 1 of them is; name the one to "
       "work on with --port N (or --at LOCATION where one is shown):",
       "name the one to work on with --at LOCATION:"},
      {{"nv", "write", "6700", "0102"},
       "where 2 of them are; name the one to work on with --port N:",
       "where 1 of them is; name the one to work on with --port N (or --at",
       "name the one to work on with --at LOCATION:"},
  };
  // A new RouterPair per setup gives each setup fresh routers and a fresh temp folder.
  for (const Plugging* plugging : {&kTwoUnplaced, &kOneUnplaced, &kTwoPlaced}) {
    SCOPED_TRACE(plugging->name);
    RouterPair pair(*plugging);
    ASSERT_TRUE(pair.Ready());
    // Taken once before all rows, so the final comparison covers every refused command in this
    // setup.
    const std::string before = pair.States();
    for (const auto& row : rows) {
      // Picks the column by comparing addresses with the three constants. For kOneUnplaced, the
      // row's one_unplaced text is used.
      const char* sentence = plugging == &kTwoUnplaced   ? row.two_unplaced
                             : plugging == &kOneUnplaced ? row.one_unplaced
                                                         : row.two_placed;
      // A null entry means the command is allowed in this setup, as "update --all" is with two
      // placed routers, so it is not run here.
      if (sentence == nullptr) continue;
      // Adds the second argument when there is one, so traces read "update --all", "nv write" or
      // "backup --to".
      SCOPED_TRACE(row.args.front() + (row.args.size() > 1 ? " " + row.args[1] : ""));
      const ProcessResult r = pair.Velto(row.args);
      EXPECT_EQ(r.exit_status, 64) << r.out << r.err;
      EXPECT_NE(r.err.find(sentence), std::string::npos) << r.err;
      // The router listing is checked for every row except "update --all".
      // {"update","--all","--yes"} has three arguments and is skipped. {"update","--yes"} has two
      // and is checked, and {"flash"} is checked because it is not "update".
      if (row.args.front() != "update" || row.args.size() == 2) {
        // The routers listed, each with where it is.
        EXPECT_NE(r.err.find(plugging == &kTwoPlaced ? "velto:   1-1.5  port 2 ("
                                                     : "velto:   (location unknown)  port 2 ("),
                  std::string::npos)
            << r.err;
        // Router b shows "(location unknown)" only when both routers lack a place; otherwise it
        // shows 1-1.3.
        EXPECT_NE(r.err.find(plugging == &kTwoUnplaced ? "velto:   (location unknown)  port 12 ("
                                                       : "velto:   1-1.3  port 12 ("),
                  std::string::npos)
            << r.err;
      }
    }
    // No refused backup may leave its folder behind.
    EXPECT_FALSE(fs::exists(pair.temp() / "backup"));
    EXPECT_EQ(pair.States(), before) << "a router was touched";
  }
}

// A named port is enough for the commands that keep to it; the ones that restart the router
// refuse a port without a place while another router is plugged in, and take one with a place.
TEST(SeveralRouters, APortWithoutAPlaceNamesItsRouterOnlyUntilItRestarts) {
  // Router a has no place and sits on port 2; router b is at 1-1.3.
  RouterPair pair(kOneUnplaced);
  ASSERT_TRUE(pair.Ready());
  const std::string before = pair.States();
  // Each command is sent with --port 2 in front. "@backup" is replaced with a path in the pair's
  // temp folder.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"update", "--yes"}, {"flash"}, {"repair", "--from", "@backup"}}) {
    SCOPED_TRACE(args.front());
    std::vector<std::string> named{"--port", "2"};
    named.insert(named.end(), args.begin(), args.end());
    const ProcessResult r = pair.Velto(named);
    // The refusal gives its reason and tells the user to unplug the other routers.
    EXPECT_EQ(r.exit_status, 64) << r.out << r.err;
    EXPECT_NE(r.err.find("could not be told apart from the others"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("unplug the other routers"), std::string::npos) << r.err;
  }
  EXPECT_EQ(pair.States(), before) << "a router was touched";

  // A reading command may use a port without a place. a's IMEI in the output shows the right
  // router answered.
  const ProcessResult info = pair.Velto({"--port", "2", "--json", "info"});
  EXPECT_EQ(info.exit_status, 0) << info.err;
  EXPECT_NE(info.out.find("861234567890999"), std::string::npos) << info.out;

  const nlohmann::json b_before = pair.b().State();
  // nv write also keeps to the named port, so it runs rather than being refused.
  const ProcessResult write = pair.Velto({"--port", "2", "nv", "write", "6700", "0102"});
  EXPECT_EQ(write.exit_status, 0) << write.err;
  const nlohmann::json a_after = pair.a().State();
  ASSERT_TRUE(a_after["nv"].contains("6700")) << a_after["nv"];
  // Only the first five characters are checked: the bytes 0102 written to item 6700 must read back
  // starting "01 02".
  EXPECT_EQ(a_after["nv"]["6700"].get<std::string>().substr(0, 5), "01 02") << a_after["nv"];
  EXPECT_EQ(pair.b().State().dump(), b_before.dump());
}

// For setups with unplaced routers, "ports" must show each router on its own line and name no
// single router port.
TEST(SeveralRouters, PortsShowsEachRouterWithoutAPlaceApart) {
  for (const Plugging* plugging : {&kTwoUnplaced, &kOneUnplaced}) {
    SCOPED_TRACE(plugging->name);
    RouterPair pair(*plugging);
    ASSERT_TRUE(pair.Ready());
    const ProcessResult r = pair.Velto({"--json", "ports"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
    const auto doc = nlohmann::json::parse(r.out);
    ASSERT_EQ(doc["routers"].size(), 2u) << r.out;
    // A router without a place has an empty location string in the JSON.
    EXPECT_EQ(doc["routers"][0]["location"], "");
    EXPECT_EQ(doc["routers"][0]["ports"][0]["number"], 2);
    EXPECT_EQ(doc["routers"][1]["location"], plugging == &kTwoUnplaced ? "" : "1-1.3");
    EXPECT_EQ(doc["routers"][1]["ports"][0]["number"], 12);
    // With two routers plugged in, no one port is the router's, so router_port is null.
    EXPECT_TRUE(doc["router_port"].is_null()) << "no one port is the router's";

    const ProcessResult human = pair.Velto({"ports"});
    // The human listing says how many routers are plugged in instead of a single "router: port"
    // line.
    EXPECT_NE(human.out.find("router: 2 routers are plugged in"), std::string::npos) << human.out;
    EXPECT_EQ(human.out.find("router: port"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("  (location unknown): port 2 ("), std::string::npos) << human.out;
    EXPECT_NE(human.out.find(plugging == &kTwoUnplaced ? "  (location unknown): port 12 ("
                                                       : "  1-1.3: port 12 ("),
              std::string::npos)
        << human.out;
  }
}

}  // namespace
}  // namespace velto::testing
