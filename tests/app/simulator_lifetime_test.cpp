// The simulator that --simulate starts lives no longer than the tool: killed outright, the tool
// takes it and its device directory along; and a terminal's Ctrl-C is the tool's alone, so an
// update that refuses to stop goes on with its router.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_folder.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The child of `parent` that runs velto-sim; 0 when there is none.
pid_t SimulatorOf(pid_t parent) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...; comm may hold blanks, the last ")" ends it.
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    int ppid = 0;
    char state = 0;
    std::istringstream(line.substr(close + 1)) >> state >> ppid;
    if (ppid == parent && comm == "velto-sim") return std::stoi(line.substr(0, open));
  }
  return 0;
}

// Orphans of the processes this test starts come to it, so it can see them end and reap them.
class Subreaper {
 public:
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST(SimulatorLifetime, KilledWithTheToolItEndsAndRemovesItsFolder) {
  Subreaper subreaper;
  TempFolder temp("velto-simlife");
  RunningProcess velto({VELTO_BINARY, "--simulate", "watch"},
                       {"TMPDIR=" + temp.path().string(), "VELTO_TIME_SCALE=0.05"});
  ASSERT_TRUE(velto.started());
  const auto cycle = velto.NextLine(60000);
  ASSERT_TRUE(cycle) << "velto watch printed no cycle";
  const pid_t simulator = SimulatorOf(velto.pid());
  ASSERT_GT(simulator, 0);
  // The device directory the tool made for it (the tool's own work folder lies beside it).
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(temp.path())) {
    if (e.path().filename().string().starts_with("velto-sim-")) folders.push_back(e.path());
  }
  ASSERT_EQ(folders.size(), 1u);

  velto.Signal(SIGKILL);
  velto.Wait(10000);  // a simulator left running would hold its output open
  bool ended = false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    ended = ::waitpid(simulator, nullptr, WNOHANG) == simulator;
    if (!ended) std::this_thread::sleep_for(20ms);
  }
  if (!ended) {
    ::kill(simulator, SIGKILL);
    ::waitpid(simulator, nullptr, 0);
  }
  EXPECT_TRUE(ended) << "the simulator outlived the tool";
  EXPECT_FALSE(fs::exists(folders[0])) << "the device directory was left behind";
}

TEST(SimulatorLifetime, ATerminalsCtrlCReachesTheToolAlone) {
  TempFolder temp("velto-simlife");
  // As from a shell's prompt: the tool leads its own process group, and Ctrl-C goes to all of it.
  RunningProcess update({VELTO_BINARY, "--simulate", "--json", "update", "--yes"},
                        {"TMPDIR=" + temp.path().string(), "VELTO_TIME_SCALE=0.05",
                         "XDG_DATA_HOME=" + (temp.path() / "data").string()},
                        RunningProcess::Group::kOwn);
  bool writing = false;
  while (!writing) {
    const auto line = update.NextLine(60000);
    ASSERT_TRUE(line) << "no image was written";
    const auto event = nlohmann::json::parse(*line, nullptr, false);
    writing = event.is_object() && event.value("id", "") == "ID_HINT_DOWNSDPFILE";
  }
  update.SignalGroup(SIGINT);
  const ProcessResult flashed = update.Wait(120000);
  // Finished first, and still ended as a stopped run.
  EXPECT_EQ(flashed.exit_status, 130) << flashed.out << flashed.err;
  EXPECT_NE(flashed.err.find("velto: the update cannot be stopped now"), std::string::npos)
      << flashed.err;
}

}  // namespace
}  // namespace velto::testing
