// The sequences around a download and the factory test mode, against the simulated router: every
// trace and progress value, the reopen after the reset, and the restore after a router-side
// backup.
#include <gtest/gtest.h>

#include "commands/packet.h"
#include "engine/download_service.h"
#include "engine/nv_backup.h"
#include "engine/reconnect.h"
#include "support/calibration_fixture.h"

namespace velto::testing {
namespace {

using engine::ActionMode;
using engine::NotifyKind;

// The fault makes the simulator refuse with a NAK the frames matching `match`, `times` times; the
// flag-item fault below uses -1 and is refused on every attempt the test makes.
sim::Fault NakFault(sim::Bytes match, int times) {
  sim::Fault fault;
  fault.kind = sim::Fault::Kind::kNak;
  fault.match = std::move(match);
  fault.times = times;
  return fault;
}

class ModeControlSim : public CalibrationSimFixture {
 protected:
  // Lines without the error texts, which come from the link.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (auto line : recorder.Lines()) out.push_back(line);
    return out;
  }
  // A software-version request is used only as a probe of whether the channel's current handle
  // still reaches the router.
  bool RouterAnswers() {
    SoftwareVersions versions;
    return engine().packet(0).GetSoftwareVersions(versions);
  }
  // The flag is read from the simulator's own dump, not from the router over the link.
  bool Flag(const char* name) { return router().Dump()["flags"][name].get<bool>(); }
};

TEST_F(ModeControlSim, BeforeDownloadTracesEveryStepAndReopensAfterTheReset) {
  // With the port moving by one after the reset, the expected trace can show the engine reopened
  // on the new number rather than the old one.
  sim_config.port_step = 1;  // the router comes back under the next number
  ASSERT_TRUE(StartAndOpen());
  const int before = CurrentPort();
  EXPECT_EQ(engine().BeforeDownload(Request(ActionMode::kDownload)), 0);
  const int after = CurrentPort();
  ASSERT_NE(after, before);
  // Each step's success trace comes before its progress value, the download-mode step emits both 1
  // and 2, and the reset's trace names the port found afterwards.
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "trace 0 Enter BeforeDownload:FuncEnableDLMode Function",
                         "trace 0 BeforeDownload: 1 FuncEnableDLMode:success",
                         "progress 0 1",
                         "progress 0 2",
                         "trace 0 Enter FuncEnableAutoRun Function",
                         "trace 0 1 FuncEnableAutoRun:success",
                         "progress 0 3",
                         "trace 0 Enter BeforeDownload:DL_EnterOfflineMode Function",
                         "trace 0 BeforeDownload: 1 DL_EnterOfflineMode:success",
                         "progress 0 4",
                         "trace 0 Enter BeforeDownload:ResetMobileDMP Function",
                         "trace 0 BeforeDownload: 1 ResetMobileDMP:success",
                         "trace 0 Router back after its reset on Com" + std::to_string(after),
                         "progress 0 5",
                     }));
  EXPECT_TRUE(Flag("special_download_mode"));
  EXPECT_FALSE(Flag("autorun"));
  EXPECT_TRUE(RouterAnswers());
}

// The reset alone leaves the channel on the handle from before it: dead, even when the router
// comes back under the same number on a new pseudo-terminal.
TEST_F(ModeControlSim, AfterAResetTheOldHandleIsDeadUntilReopened) {
  ASSERT_TRUE(StartAndOpen());
  const int port = CurrentPort();
  // The router is put offline before the reset, in the same order BeforeDownload uses.
  ASSERT_TRUE(engine().packet(0).PutPhoneOffline());
  EXPECT_TRUE(engine().ResetMobileDMP(0));
  ASSERT_TRUE(WaitForMode(sim::Mode::kNormal));
  // The number is unchanged here, yet the old handle no longer answers.
  EXPECT_EQ(CurrentPort(), port);
  EXPECT_FALSE(RouterAnswers());  // what every later step would meet

  int found = port;
  recorder.Clear();
  // `found` is passed in holding the old port and comes back holding the port where the router was
  // found again.
  ASSERT_TRUE(engine::ReconnectAfterReset(engine(), 0, found));
  EXPECT_EQ(found, port);
  EXPECT_TRUE(RouterAnswers());
}

TEST_F(ModeControlSim, SpecialModeAcceptedAtTheSecondAttemptNeedsNoRetry) {
  // Refusing the first download-mode frame once gives a failed attempt 1 and a successful attempt
  // 2, and progress still reads 1 and 2, so a retry adds only one trace line.
  sim_config.faults.push_back(NakFault({0x4B, 0xAA, 0x00, 0x00, 0x01}, 1));
  ASSERT_TRUE(StartAndOpen());
  EXPECT_EQ(engine().BeforeDownload(Request(ActionMode::kDownload)), 0);
  const auto lines = Lines();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[1].rfind("trace 0 BeforeDownload: 1 FuncEnableDLMode:", 0), 0u) << lines[1];
  EXPECT_NE(lines[1], "trace 0 BeforeDownload: 1 FuncEnableDLMode:success");
  EXPECT_EQ(lines[2], "trace 0 BeforeDownload: 2 FuncEnableDLMode:success");
  EXPECT_EQ(lines[3], "progress 0 1");
  EXPECT_EQ(lines[4], "progress 0 2");
}

TEST_F(ModeControlSim, OfflineRefusedThreeTimesEndsWithOneAfterProgressThree) {
  // Offline refused three times ends the sequence with -1 after progress 3, which the autorun step
  // reported, and no success text appears for the offline step.
  sim_config.faults.push_back(NakFault({0x29, 0x01, 0x00}, 3));
  ASSERT_TRUE(StartAndOpen());
  EXPECT_EQ(engine().BeforeDownload(Request(ActionMode::kDownload)), -1);
  std::vector<std::int32_t> progress;
  int failures = 0;
  for (const auto& n : recorder.records()) {
    if (n.kind == NotifyKind::kProgress) progress.push_back(n.value);
    if (n.text.rfind("BeforeDownload: ", 0) == 0 &&
        n.text.find("DL_EnterOfflineMode:") != std::string::npos) {
      EXPECT_EQ(n.text.find("success"), std::string::npos);
      ++failures;
    }
  }
  EXPECT_EQ(progress, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(failures, 3);
}

TEST_F(ModeControlSim, AfterDownloadUndoesTheModesAndResets) {
  ASSERT_TRUE(StartAndOpen());
  ASSERT_EQ(engine().BeforeDownload(Request(ActionMode::kDownload)), 0);
  recorder.Clear();
  // AfterDownload reports no progress values, only the traces of its two steps.
  EXPECT_EQ(engine().AfterDownload(Request(ActionMode::kDownload)), 0);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "trace 0 Enter AfterDownload:FuncEnableDLMode Function",
                         "trace 0 AfterDownload: 1 FuncEnableDLMode:success",
                         "trace 0 Enter AfterDownload:ResetMobileDMP Function",
                         "trace 0 AfterDownload: 1 ResetMobileDMP:success",
                     }));
  ASSERT_TRUE(WaitForMode(sim::Mode::kNormal));
  EXPECT_FALSE(Flag("special_download_mode"));
  EXPECT_TRUE(Flag("autorun"));
  // The frame log must contain a command logged as cd18.
  bool cd18 = false;
  for (const auto& e : router().FrameLog()) cd18 = cd18 || e.command == "cd18";
  EXPECT_TRUE(cd18);
}

TEST_F(ModeControlSim, FactoryTestModeHintsOnEachAttempt) {
  // FTM entry is refused twice and accepted on the third attempt, and each attempt's hint gains
  // one dot.
  sim_config.faults.push_back(NakFault({0x29, 0x03, 0x00}, 2));
  sim_config.faults.push_back(NakFault({0x27, 0xC5, 0x01}, -1));  // the flag item 453
  ASSERT_TRUE(StartAndOpen());
  EXPECT_TRUE(engine().EnterFtmWithRetries(0));
  EXPECT_EQ(recorder.Texts(NotifyKind::kHint),
            (std::vector<std::string>{"Enter FTM .", "Enter FTM ..", "Enter FTM ..."}));
  recorder.Clear();
  // The write of item 453 is refused every time, so clearing the flag fails and the last hint
  // names the item.
  EXPECT_FALSE(engine().ClearFtmFlagWithRetries(0));
  EXPECT_EQ(recorder.Texts(NotifyKind::kHint),
            (std::vector<std::string>{"Write NV ..", "Write NV ...", "Write NV 453 Fail ..."}));
}

// The router's own restore holds the radio items and the EFS items by number only: the lock
// items and the files paired by path, which the flashing erased, must come back from the PC.
TEST_F(ModeControlSim, RouterSideRestoreIsFollowedByWhatItsBatchDoesNotHold) {
  ASSERT_TRUE(StartAndOpen());
  const auto original = Snapshot();
  auto request = Request(ActionMode::kDownload);
  engine::BackupInfo info;
  ASSERT_TRUE(engine().BackupBeforeDownload(request, info));
  // A value of 1 marks the backup as held on the router, which the board restore below takes back.
  ASSERT_EQ(info.nv_backed_up, 1);

  // What the flashing does to the calibration outside the router's backup area.
  const auto& cfg = engine().config();
  const NvData zeros{};
  std::uint16_t status = 0;
  // Zeroing the radio and lock items and overwriting the path-paired EFS files stands in for what
  // flashing does to them.
  for (auto item : cfg.rf_nv_items) {
    ASSERT_TRUE(engine().packet(0).WriteNvItem(static_cast<std::uint16_t>(item), zeros, status));
  }
  for (auto item : cfg.lock_nv_items) {
    ASSERT_TRUE(engine().packet(0).WriteNvItem(static_cast<std::uint16_t>(item), zeros, status));
  }
  const std::vector<std::uint8_t> junk(8, 0xEE);
  for (const auto& pair : cfg.efs_items_by_path) {
    ASSERT_TRUE(engine::PutEfsItemToRouter(engine(), 0, junk, pair.path));
  }

  // Where the literal sequence ends: the router's own restore, and success.
  ASSERT_TRUE(engine().BoardNvRestore(0));
  auto after_board = Snapshot();
  // The board restore brings back the radio items, while the lock items and the path-paired files
  // still differ from the original.
  EXPECT_EQ(after_board.nv.at(cfg.rf_nv_items[0]), original.nv.at(cfg.rf_nv_items[0]));
  EXPECT_NE(after_board.nv.at(cfg.lock_nv_items[0]), original.nv.at(cfg.lock_nv_items[0]));
  EXPECT_NE(after_board.efs.at(cfg.efs_items_by_path[0].path),
            original.efs.at(cfg.efs_items_by_path[0].path));

  ASSERT_TRUE(engine().RestoreNv(0, info));
  EXPECT_EQ(info.nv_backed_up, 1);
  const auto restored = Snapshot();
  for (auto item : cfg.lock_nv_items) EXPECT_EQ(restored.nv.at(item), original.nv.at(item));
  for (const auto& pair : cfg.efs_items_by_path) {
    EXPECT_EQ(restored.efs.at(pair.path), original.efs.at(pair.path)) << pair.path;
  }
  // The PC restore also leaves the radio items equal to the original.
  for (auto item : cfg.rf_nv_items) EXPECT_EQ(restored.nv.at(item), original.nv.at(item));
}

}  // namespace
}  // namespace velto::testing
