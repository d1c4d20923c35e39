// The engine's core: dispatch by mode with its two traces, keyed notifications, request paths,
// the per-channel state and reopening a port after the router came back under another number.
#include "engine/download_service.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "commands/channel_service.h"
#include "support/engine_sim_fixture.h"

namespace velto::testing {
namespace {

using engine::ActionMode;
using engine::NotifyKind;

class DownloadServiceTest : public EngineSimFixture {};

TEST_F(DownloadServiceTest, ModeOutsideTheTableOnlyTraces) {
  for (std::int32_t mode : {4, -1, 1000}) {
    recorder.Clear();
    auto request = Request(ActionMode::kDownload);
    request.mode = mode;
    EXPECT_EQ(engine().Download(request), -1);
    EXPECT_EQ(recorder.Lines(),
              (std::vector<std::string>{"trace 0 CDownloadService::Download Enter",
                                        "trace 0 CDownloadService::Download Leave"}))
        << mode;
    EXPECT_EQ(engine().Session(0).mode(), mode);  // the run's own, not the package's
  }
}

// Each mode reaches its own operation; with no router found, a failure says why between the
// two traces.
TEST_F(DownloadServiceTest, EachModeReachesItsOperation) {
  const std::pair<ActionMode, const char*> cases[] = {
      {ActionMode::kDownload, "download"},
      {ActionMode::kRepair, "repair"},
      {ActionMode::kBackupNv, "backup"},
      {ActionMode::kRestoreNv, "restore"},
  };
  for (const auto& [mode, word] : cases) {
    recorder.Clear();
    auto request = Request(mode);
    const std::int32_t result = engine().Download(request);
    const auto traces = recorder.Texts(NotifyKind::kTrace);
    ASSERT_GE(traces.size(), 2u);
    EXPECT_EQ(traces.front(), "CDownloadService::Download Enter");
    EXPECT_EQ(traces.back(), "CDownloadService::Download Leave");
    if (result != 0) {
      EXPECT_EQ(result, -1);
      EXPECT_GT(recorder.records().size(), 2u) << word << ": a failure names its reason";
    }
  }
}

TEST_F(DownloadServiceTest, OverlongFolderIsRefusedWithASentence) {
  auto request = Request(ActionMode::kBackupNv);
  request.nv_folder = "/" + std::string(300, 'n');
  EXPECT_EQ(engine().Download(request), -1);
  const auto traces = recorder.Texts(NotifyKind::kTrace);
  ASSERT_EQ(traces.size(), 3u);
  EXPECT_NE(traces[1].find("at most 259"), std::string::npos) << traces[1];
}

TEST(RequestPath, CountsUtf16UnitsWithTheTerminator) {
  const std::string euro = "\xE2\x82\xAC";      // one unit, three bytes
  const std::string clef = "\xF0\x9D\x84\x9E";  // two units, four bytes
  const std::pair<std::string, bool> cases[] = {
      {"/" + std::string(258, 'a'), true},  // 259 units + terminator
      {"/" + std::string(259, 'a'), false},
      {"/" + std::string(100, 'a') +
           [&] {
             std::string s;
             for (int i = 0; i < 158; ++i) s += euro;
             return s;
           }(),
       true},  // 259 units, 575 bytes
      {"/" + std::string(129, 'a') +
           [&] {
             std::string s;
             for (int i = 0; i < 65; ++i) s += clef;
             return s;
           }(),
       false},  // 260 units
      {"", true},
  };
  for (const auto& [path, fits] : cases) {
    std::string why;
    EXPECT_EQ(engine::FitsRequestPath(path, why), fits) << path.size();
    EXPECT_EQ(why.empty(), fits) << why;
  }
}

TEST_F(DownloadServiceTest, KeysBecomeHintsOrTracesWithTheirKey) {
  engine().SendKey(0, "ID_HINT_DOWNPARTITION");
  engine().SendKey(0, "ID_SUCCESS_BACKUPNV");
  engine().SendKey(2, "ID_ERROR_DOWNPARTITION");
  engine().SendHint(0, "literal");
  engine().SendTrace(1, "a trace");
  engine().SendProgress(0, 21);
  // The package names no hint-text file: every looked-up text is empty, and still sent.
  EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{
                                  "hint 0 [log] ID_HINT_DOWNPARTITION: ",
                                  "hint 0 [log] ID_SUCCESS_BACKUPNV: ",
                                  "trace 2 ID_ERROR_DOWNPARTITION: ",
                                  "hint 0 [log] literal",
                                  "trace 1 a trace",
                                  "progress 0 21",
                              }));
}

TEST_F(DownloadServiceTest, EachChannelHasASessionOfItsOwn) {
  engine().Session(3).SetModeFlags(1, 0);
  engine().Session(3).SetPhonePresent(1);
  EXPECT_EQ(engine().Session(3).InBootMode(), 1);
  EXPECT_EQ(engine().Session(3).PhonePresent(), 1);
  EXPECT_EQ(engine().Session(3).InProgrammerMode(), 0);
  for (int other : {0, 2, 4, 7}) {
    EXPECT_EQ(engine().Session(other).InBootMode(), 0) << other;
    EXPECT_EQ(engine().Session(other).PhonePresent(), 0) << other;
  }
  EXPECT_THROW(engine().Session(8), std::out_of_range);
  EXPECT_THROW(engine().Session(-1), std::out_of_range);
}

TEST_F(DownloadServiceTest, OpenChannelPortReopensAfterTheRouterCameBackElsewhere) {
  sim_config.port_step = 5;
  ASSERT_TRUE(StartRouter());
  const int first = CurrentPort();
  ASSERT_GT(first, 0);
  ASSERT_TRUE(engine().OpenChannelPort(0, first));
  EXPECT_EQ(engine().channels().RunChannelOperation(kOpGetDiagStatus, 0), 0);

  // A reset takes the router off USB; it comes back under another number.
  EXPECT_EQ(engine().channels().RunChannelOperation(kOpPutPhoneOffline, 0), 0);
  EXPECT_EQ(engine().channels().RunChannelOperation(kOpResetPhone, 0), 0);
  const int second = WaitForNewPort(first);
  ASSERT_NE(second, 0);
  ASSERT_TRUE(WaitForMode(sim::Mode::kNormal));

  // The old handle is still "open"; the call closes it and opens the new number.
  EXPECT_EQ(engine().channels().RunChannelOperation(kOpIsPortOpen, 0), 0);
  ASSERT_TRUE(engine().OpenChannelPort(0, second));
  EXPECT_EQ(engine().channels().RunChannelOperation(kOpGetDiagStatus, 0), 0);
  EXPECT_FALSE(engine().OpenChannelPort(0, second + 40));  // nothing there: closed
  EXPECT_EQ(engine().channels().RunChannelOperation(kOpIsPortOpen, 0), -1);
}

}  // namespace
}  // namespace velto::testing
