// One velto process per router: a second command started while an update runs is refused at
// once, naming the update's process, and the update goes on to its end with the calibration kept.
#include "app/router_lock.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/simulated_routers.h"
#include "support/temp_folder.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;
using testing::RunningProcess;
using testing::RunProcess;
using testing::SimulatedRouters;
using testing::TempFolder;

TEST(RouterLockNames, AreSafeFileNamesKeptApartByTheirWorld) {
  const std::string system = RouterLockWorld("");
  EXPECT_EQ(system, "system");
  EXPECT_EQ(PlaceLockName(system, "1-1.3"), "place-system-1-1.3.lock");
  EXPECT_EQ(ImeiLockName(system, "861234567890123"), "imei-system-861234567890123.lock");
  EXPECT_EQ(PortLockName(system, "/dev/ttyUSB2"), "port-system-dev_ttyUSB2.lock");
  // Two benches of simulated routers may repeat each other's places.
  EXPECT_NE(RouterLockWorld("/tmp/a/devices"), RouterLockWorld("/tmp/b/devices"));
  EXPECT_NE(PlaceLockName(RouterLockWorld("/tmp/a/devices"), "1-1"),
            PlaceLockName(RouterLockWorld("/tmp/b/devices"), "1-1"));
  // Text from outside never makes a path: it is hashed.
  for (const std::string hostile : {"../../etc/passwd", "1-1\nforged", ".hidden", ""}) {
    const std::string name = PlaceLockName(system, hostile);
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    EXPECT_EQ(name.find('\n'), std::string::npos) << name;
    EXPECT_TRUE(name.starts_with("place-system-") && name.ends_with(".lock")) << name;
    EXPECT_NE(name, PlaceLockName(system, "x" + hostile)) << name;
  }
}

class SecondCommand : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(temp_.path() / "tmp"); }
  std::vector<std::string> Env() const {
    return {"VELTO_TIME_SCALE=0.05", "TMPDIR=" + (temp_.path() / "tmp").string(),
            "XDG_DATA_HOME=" + (temp_ / "data")};
  }
  std::vector<std::string> Args(std::vector<std::string> args) const {
    args.insert(args.begin(), {VELTO_BINARY, "--device-dir", temp_ / "devices"});
    return args;
  }
  TempFolder temp_{"velto-second"};
};

TEST_F(SecondCommand, IsRefusedInEveryPhaseOfAnUpdateAndTheUpdateGoesOn) {
  SimulatedRouters sim(temp_, 1, R"({"router": {"location": "1-1.3"}})");
  ASSERT_TRUE(sim.Ready());
  const auto before = sim.States()[0];
  struct Second {
    std::vector<std::string> args;
    int exit_status;
    const char* says;
  };
  const std::vector<Second> seconds = {
      {{"update", "--yes"}, 75, "is in use by velto update (process "},
      {{"update", "--force", "--yes"}, 75, "is in use by velto update (process "},
      {{"backup", "--to", temp_ / "second-backup"}, 75, "is in use by velto update (process "},
      {{"nv", "write", "10", "00"}, 75, "is in use by velto update (process "},
      {{"info"}, 75, "is in use by velto update (process "},
      {{"flash", "--yes"}, 75, "is in use by velto update (process "},
      // Every router plugged in is taken, but not one another process works on.
      {{"update", "--all", "--yes"}, 2, "1-1.3: not updated: it is in use by velto update"},
  };
  for (const char* phase :
       {"Backing up the calibration", "Writing an image", "Restoring the calibration"}) {
    SCOPED_TRACE(phase);
    RunningProcess update(Args({"update", "--yes"}), Env());
    ASSERT_TRUE(update.WaitForError(phase, 120000)) << update.Wait(1000).err;
    // Held still in that phase, with its port open and its locks taken, while the others try.
    update.Signal(SIGSTOP);
    const std::string holder = "(process " + std::to_string(update.pid()) + ")";
    for (const auto& second : seconds) {
      SCOPED_TRACE(second.args.front() + (second.args.size() > 1 ? " " + second.args[1] : ""));
      const ProcessResult r = RunProcess(Args(second.args), Env(), 60000);
      EXPECT_EQ(r.exit_status, second.exit_status) << r.out << r.err;
      EXPECT_NE(r.err.find(second.says), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(holder), std::string::npos) << r.err;
    }
    update.Signal(SIGCONT);
    const ProcessResult first = update.Wait(120000);
    EXPECT_EQ(first.exit_status, 0) << first.err;
    const auto after = sim.States()[0];
    EXPECT_EQ(after["nv"], before["nv"]) << "the calibration was not kept";
    EXPECT_EQ(after["imei"], before["imei"]);
  }
  EXPECT_FALSE(fs::exists(temp_ / "second-backup")) << "the refused backup wrote a folder";
}

}  // namespace
}  // namespace velto::app
