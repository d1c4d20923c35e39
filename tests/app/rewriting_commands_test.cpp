// The commands that rewrite a router outside an update (flash, download, repair) ask first and
// follow the update's stop rule; velto reset takes a router to either mode and back, writing
// nothing; a backup that holds none of the router's calibration is no success.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/simulated_routers.h"
#include "support/temp_folder.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

// Every test runs the tool against its own temp folder: the devices, tmp and data folders all live
// under it, so no run reads or writes the user's real data or temp space.
class RewritingCommand : public ::testing::Test {
 protected:
  // tmp is created before any run because Env points TMPDIR at it.
  void SetUp() override { fs::create_directories(temp_.path() / "tmp"); }
  std::vector<std::string> Env() const {
    return {"VELTO_TIME_SCALE=0.05", "TMPDIR=" + (temp_.path() / "tmp").string(),
            "XDG_DATA_HOME=" + (temp_ / "data")};
  }
  // The binary and --device-dir go in front of every command, so one-shot runs and RunningProcess
  // runs alike reach the same devices folder.
  std::vector<std::string> Args(std::vector<std::string> args) const {
    args.insert(args.begin(), {VELTO_BINARY, "--device-dir", temp_ / "devices"});
    return args;
  }
  ProcessResult Velto(const std::vector<std::string>& args) const {
    return RunProcess(Args(args), Env(), 120000);
  }
  // Cuts the rest of the "mode: " line out of velto info, e.g. "mode: normal\n" gives "normal".
  // Without that line it returns all of info's output, so a failed comparison shows why.
  std::string Mode() const {
    const ProcessResult info = Velto({"info"});
    const auto at = info.out.find("mode: ");
    return at == std::string::npos ? info.out + info.err
                                   : info.out.substr(at + 6, info.out.find('\n', at) - at - 6);
  }
  TempFolder temp_{"velto-rewrite"};
};

TEST_F(RewritingCommand, AsksFirstAndAnswersNoAndCtrlC) {
  SimulatedRouters sim(temp_, 1, "{}");
  ASSERT_TRUE(sim.Ready());
  const std::string backup = temp_ / "backup";
  ASSERT_EQ(Velto({"backup", "--to", backup}).exit_status, 0);
  const auto before = sim.States()[0];
  const std::vector<std::vector<std::string>> commands = {
      {"flash"},
      {"download", "--backup-to", temp_ / "download-backup"},
      {"repair", "--from", backup}};
  // Each command is tried three ways: without a terminal, declined with n, and interrupted at the
  // prompt.
  for (const auto& command : commands) {
    SCOPED_TRACE(command.front());
    // A script that did not say --yes is not taken for a yes.
    const ProcessResult script = Velto(command);
    EXPECT_EQ(script.exit_status, 64) << script.err;
    EXPECT_NE(script.err.find(command.front() + ": no terminal to confirm on"), std::string::npos)
        << script.err;
    EXPECT_NE(script.err.find("pass --yes"), std::string::npos) << script.err;

    // Input from a terminal makes the tool ask instead of refusing as in the run above; answering
    // n ends it with status 3.
    RunningProcess declined(Args(command), Env(), RunningProcess::Group::kShared,
                            RunningProcess::Input::kTerminal);
    ASSERT_TRUE(declined.WaitForError("[y/N]", 60000)) << declined.Wait(1000).err;
    declined.Type("n\n");
    const ProcessResult no = declined.Wait(60000);
    EXPECT_EQ(no.exit_status, 3) << no.err;

    RunningProcess stopped(Args(command), Env(), RunningProcess::Group::kShared,
                           RunningProcess::Input::kTerminal);
    ASSERT_TRUE(stopped.WaitForError("[y/N]", 60000)) << stopped.Wait(1000).err;
    // Ctrl-C at the prompt ends it with 130 and the note that nothing was touched.
    stopped.Signal(SIGINT);
    const ProcessResult ctrl_c = stopped.Wait(60000);
    EXPECT_EQ(ctrl_c.exit_status, 130) << ctrl_c.err;
    EXPECT_NE(ctrl_c.err.find("stopped at the prompt; the router was not touched"),
              std::string::npos)
        << ctrl_c.err;
  }
  // Checked once after all nine runs: not one of them may have changed the flash or the NV items.
  const auto after = sim.States()[0];
  EXPECT_EQ(after["flash"], before["flash"]) << "a declined command wrote to the router";
  EXPECT_EQ(after["nv"], before["nv"]);
}

TEST_F(RewritingCommand, AFlashStoppedMidwayIsFinishedFirst) {
  SimulatedRouters sim(temp_, 1, "{}");
  ASSERT_TRUE(sim.Ready());
  RunningProcess flash(Args({"flash", "--yes"}), Env());
  ASSERT_TRUE(flash.WaitForError("Writing an image", 120000)) << flash.Wait(1000).err;
  // SIGTERM during an image write is held back, and so is the SIGHUP that follows; the run still
  // flashes all 13 images and only then exits with 130.
  flash.Signal(SIGTERM);
  ASSERT_TRUE(flash.WaitForError("the flash cannot be stopped now", 60000)) << flash.Wait(1000).err;
  flash.Signal(SIGHUP);
  const ProcessResult r = flash.Wait(120000);
  EXPECT_EQ(r.exit_status, 130) << r.err;
  EXPECT_NE(r.out.find("flashed 13 images"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("stopped as asked, once the router was finished"), std::string::npos)
      << r.err;
}

TEST_F(RewritingCommand, ResetTakesTheRouterToEitherModeAndBack) {
  SimulatedRouters sim(temp_, 1, "{}");
  ASSERT_TRUE(sim.Ready());
  struct Step {
    std::vector<std::string> args;
    const char* says;
    const char* mode_after;
  };
  // The order matters: the second download reset finds the router there already, and the flash
  // leaves it in the flash programmer, so the last reset starts from that mode.
  const Step steps[] = {
      {{"reset", "--to", "download"},
       "The router waits in its download mode on ",
       "boot loader (DMSS)"},
      {{"reset", "--to", "download"},
       "The router is in its download mode already (boot loader)",
       "boot loader (DMSS)"},
      // From the boot loader: the flash programmer is loaded into memory to restart it.
      {{"reset"}, "The router runs its firmware again on ", "normal"},
      {{"reset"}, "The router runs its firmware again on ", "normal"},
      {{"flash", "--yes"},
       "the flash programmer is still running (velto reset starts them)",
       "flash programmer"},
      {{"reset"}, "The router runs its firmware again on ", "normal"},
  };
  // Once a flash has run, NV may differ because of it, so the unchanged-NV check covers only the
  // resets before it.
  bool flashed = false;
  for (const auto& step : steps) {
    // Names the step by its first and last word, e.g. "reset download", or just "reset" for a
    // one-word command.
    SCOPED_TRACE(step.args.front() + (step.args.size() > 1 ? " " + step.args.back() : ""));
    const auto nv_before = sim.States()[0]["nv"];
    const ProcessResult r = Velto(step.args);
    EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(step.says), std::string::npos) << r.out << r.err;
    EXPECT_EQ(Mode(), step.mode_after);
    // The reset after a flash boots the new firmware, which is the flash's doing.
    if (step.args.front() == "reset" && !flashed) {
      EXPECT_EQ(sim.States()[0]["nv"], nv_before) << "a reset changed what the router holds";
    }
    flashed = flashed || step.args.front() == "flash";
  }
}

TEST_F(RewritingCommand, ABackupHoldingNoneOfTheRoutersCalibrationFails) {
  // No IMEI record and none of its calibration items: what was read is not its calibration.
  SimulatedRouters sim(temp_, 1, R"({"router": {"inactive_nv": [550]}})");
  ASSERT_TRUE(sim.Ready());
  // The failure must show both as exit status 2 with a message on stderr and as "ok":false in the
  // JSON on stdout.
  const ProcessResult r = Velto({"--json", "backup", "--to", temp_ / "backup"});
  EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("holds none of the router's calibration"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find(R"("ok":false)"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace velto::testing
