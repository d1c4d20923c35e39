// velto update against the simulated router, through every road by which a router is found: the
// exit status, the router line, the last line the user reads, and the archive entry.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/process.h"
#include "support/temp_folder.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

class VeltoUpdate : public ::testing::Test {
 protected:
  // The user's archive and the temporary folder are this test's.
  std::vector<std::string> Env() const {
    fs::create_directories(dir_ / "tmp");
    return {"VELTO_TIME_SCALE=0.05", "XDG_DATA_HOME=" + (dir_ / "data").string(),
            "TMPDIR=" + (dir_ / "tmp").string()};
  }
  ProcessResult Update(const std::string& scenario) {
    const fs::path file = dir_ / "scenario.json";
    std::ofstream(file) << scenario;
    return RunProcess(
        {VELTO_BINARY, "--simulate", "--sim-scenario", file.string(), "update", "--yes"}, Env());
  }
  // Folders a simulated run left in the temporary folder.
  std::size_t KeptSimulatedRuns() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "tmp", ec)) {
      n += e.path().filename().string().starts_with("velto-simulate-") ? 1 : 0;
    }
    return n;
  }
  std::size_t ArchiveEntries() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& router : fs::directory_iterator(dir_ / "data/velto/calibration", ec)) {
      for ([[maybe_unused]] const auto& e : fs::directory_iterator(router.path(), ec)) ++n;
    }
    return n;
  }
  TempFolder temp_{"velto-update"};
  fs::path dir_ = temp_.path();
};

TEST_F(VeltoUpdate, EndsWithTheRightStatusOnEveryRoad) {
  struct Case {
    const char* what;
    const char* scenario;
    int exit_status;
    const char* says;  // the last line the user reads, on its stream
    bool on_stdout;
  };
  const Case cases[] = {
      {"a router in normal mode", R"({"router": {}})", 0,
       "The router is updated to the built-in package", true},
      {"a router that shows up as a USB disk first", R"({"router": {"start_mode": "storage"}})", 0,
       "The router is updated to the built-in package", true},
      {"a router without its drivers, which the tool installs",
       R"({"router": {"drivers_installed": false}})", 0,
       "The router is updated to the built-in package", true},
      {"a router the package does not fit",
       R"({"router": {"versions": ["MW01.00.10.00", "", "", "", "", "", "", "", "OTHERV1"]}})", 1,
       "velto: the package does not fit the router", false},
      // Nothing of its own left to back up (no IMEI record, no calibration item): an empty backup
      // is never taken for its calibration, and the router is not flashed.
      {"a router that holds no calibration", R"({"router": {"inactive_nv": [550]}})", 2,
       "velto: the update failed: the router holds no calibration", false},
      // Flashed, but never back in its firmware: no success, and the command that finishes it.
      {"a router that never comes back after its last restart",
       R"({"faults": [{"kind": "no_return_after_flash"}]})", 2,
       "velto: to finish it, run: " VELTO_BINARY " --simulate --sim-scenario ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / "data");
    fs::remove_all(dir_ / "tmp");
    fs::create_directories(dir_ / "tmp");
    const ProcessResult r = Update(c.scenario);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out << r.err;
    EXPECT_NE(r.err.find("velto: router found on port 12 (/dev/"), std::string::npos)
        << r.out << r.err;
    EXPECT_NE((c.on_stdout ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
    // A simulated router's calibration never reaches the user's archive; the simulated run's
    // own is kept, and named, only when the run failed.
    EXPECT_EQ(ArchiveEntries(), 0u) << r.out << r.err;
    EXPECT_EQ(KeptSimulatedRuns(), c.exit_status == 0 ? 0u : 1u) << r.err;
    if (c.exit_status != 0) {
      EXPECT_NE(r.err.find("the simulated run's archive and work folder are kept in"),
                std::string::npos)
          << r.err;
    }
    // The simulator stands for the Linux host it runs on: no Windows words.
    for (const char* windows : {"COM", "setupOLD.exe", "driver installer"}) {
      EXPECT_EQ((r.out + r.err).find(windows), std::string::npos) << windows << r.out << r.err;
    }
  }
}

// Ctrl-C while images are written is refused with a reason and the update ends as it would have;
// Ctrl-C while no router is there yet ends at once, without touching anything.
TEST_F(VeltoUpdate, CtrlCIsRefusedDuringTheFlashAndHonouredWhileLooking) {
  RunningProcess update({VELTO_BINARY, "--simulate", "--json", "update", "--yes"}, Env());
  bool writing = false;
  while (!writing) {
    const auto line = update.NextLine(60000);
    ASSERT_TRUE(line) << "no image was written";
    const auto event = nlohmann::json::parse(*line, nullptr, false);
    writing = event.is_object() && event.value("id", "") == "ID_HINT_DOWNSDPFILE";
  }
  update.Signal(SIGINT);
  const ProcessResult flashed = update.Wait(120000);
  EXPECT_EQ(flashed.exit_status, 130) << flashed.err;
  EXPECT_NE(flashed.err.find("velto: the update cannot be stopped now"), std::string::npos)
      << flashed.err;

  fs::create_directories(dir_ / "empty" / "ports");
  RunningProcess looking(
      {VELTO_BINARY, "--device-dir", (dir_ / "empty").string(), "update", "--yes"}, Env());
  // The line that says Ctrl-C stops the search comes once the program listens for it.
  ASSERT_TRUE(looking.WaitForError("looking for the router (Ctrl-C to stop)"))
      << looking.Wait(1000).err;
  looking.Signal(SIGINT);
  const ProcessResult stopped = looking.Wait(10000);
  EXPECT_EQ(stopped.exit_status, 130) << stopped.err;
  EXPECT_NE(stopped.err.find("the router was not touched"), std::string::npos) << stopped.err;
}

}  // namespace
}  // namespace velto::testing
