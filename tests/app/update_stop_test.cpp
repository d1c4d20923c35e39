// Every way a run of `velto update` is asked to end but SIGKILL (Ctrl-C, SIGTERM from a service
// manager or `timeout`, SIGHUP from a closed terminal or a dropped SSH session), at every moment:
// before the router is touched the run stops at once; once it is touched the router is finished
// first, however often the signal comes, and the run still ends as a stopped one.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/temp_folder.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

struct Moment {
  const char* name;
  const char* line;  // the line the run prints at that moment, on standard error
  bool touched;      // whether the router is being changed by then
};

class UpdateStop : public ::testing::Test {
 protected:
  std::vector<std::string> Env() const {
    fs::create_directories(dir_ / "tmp");
    return {"VELTO_TIME_SCALE=0.05", "XDG_DATA_HOME=" + (dir_ / "data").string(),
            "TMPDIR=" + (dir_ / "tmp").string()};
  }
  TempFolder temp_{"velto-stop"};
  fs::path dir_ = temp_.path();
};

TEST_F(UpdateStop, EverySignalFollowsTheRuleOfItsMoment) {
  const Moment moments[] = {
      {"looking for the router", "looking for the router (Ctrl-C to stop)", false},
      {"at the prompt", "[y/N]", false},
      {"backing up", "Backing up the calibration", true},
      {"writing an image", "Writing an image", true},
      {"restoring", "Restoring the calibration", true},
  };
  fs::create_directories(dir_ / "empty" / "ports");
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    for (const auto& m : moments) {
      SCOPED_TRACE(std::string(strsignal(signal_number)) + " while " + m.name);
      const bool prompt = std::string(m.line) == "[y/N]";
      std::vector<std::string> args = {VELTO_BINARY, "--simulate", "update"};
      if (std::string(m.name) == "looking for the router") {
        args = {VELTO_BINARY, "--device-dir", (dir_ / "empty").string(), "update"};
      }
      if (!prompt) args.push_back("--yes");
      RunningProcess update(
          args, Env(), RunningProcess::Group::kShared,
          prompt ? RunningProcess::Input::kTerminal : RunningProcess::Input::kInherited);
      ASSERT_TRUE(update.WaitForError(m.line, 120000)) << update.Wait(1000).err;
      update.Signal(signal_number);
      // A second signal while the router is changed does not end the run either.
      if (m.touched) {
        ASSERT_TRUE(update.WaitForError("the update cannot be stopped now", 60000))
            << update.Wait(1000).err;
        update.Signal(signal_number);
      }
      const ProcessResult r = update.Wait(120000);
      EXPECT_EQ(r.exit_status, 130) << r.out << r.err;
      if (m.touched) {
        EXPECT_NE(r.out.find("The router is updated to"), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.err.find("velto: stopped as asked, once the router was finished"),
                  std::string::npos)
            << r.err;
      } else {
        EXPECT_NE(r.err.find("the router was not touched"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Switching the router"), std::string::npos) << r.err;
      }
    }
  }
}

}  // namespace
}  // namespace velto::testing
