// A failing operation hands its caller what failed and why as a value: the key of the step that
// failed and a sentence that says why, the same as the notifications it sent.

#include <algorithm>
#include <functional>

#include "calibration/backup_format.h"
#include "commands/efs_codec.h"
#include "engine/download_service.h"
#include "support/calibration_fixture.h"

namespace velto::testing {
namespace {

using engine::ActionMode;
namespace fs = std::filesystem;

class FailureValueSim : public CalibrationSimFixture {
 protected:
  // A backup of the router as it starts, taken with the default restore policy.
  void TakeBackup() {
    auto backup = Request(ActionMode::kBackupNv);
    ASSERT_EQ(engine().Download(backup), 0);
    ASSERT_FALSE(engine().LastFailure(0).has_value());
  }
  // The router's answer to requests that start with `match`: silence or an error reply, always.
  static sim::Fault Always(sim::Fault::Kind kind, sim::Bytes match) {
    sim::Fault fault;
    fault.kind = kind;
    fault.match = std::move(match);
    fault.times = -1;
    return fault;
  }
};

TEST_F(FailureValueSim, AFailingStepNamesItsKeyAndWhy) {
  struct Case {
    const char* name;
    // Prepares the router and runs the operation; returns its result (0 for success).
    std::function<std::int32_t()> run;
    const char* key;
    const char* sentence;  // a part of the sentence
  };
  const Case cases[] = {
      {"the backup leaves items the router has unread",
       [this] {
         const std::int32_t item = engine().config().lock_nv_items.at(0);
         sim_config.faults.push_back(Always(
             sim::Fault::Kind::kSilence,
             {0x26, static_cast<std::uint8_t>(item & 0xFF), static_cast<std::uint8_t>(item >> 8)}));
         EXPECT_TRUE(StartAndOpen());
         auto backup = Request(ActionMode::kBackupNv);
         return engine().Download(backup);
       },
       "ID_ERROR_BACKUPNV", "The router's calibration could not all be read"},
      {"the backup belongs to another router",
       [this] {
         EXPECT_TRUE(StartAndOpen());
         TakeBackup();
         auto other = FreshRouterConfig();
         other.imei = "869999999999999";
         EXPECT_TRUE(SwapRouter(other));
         engine().SetRestorePolicy({false, false});
         auto restore = Request(ActionMode::kRestoreNv);
         return engine().Download(restore);
       },
       "ID_ERROR_RESTORENV", "The backup belongs to another router: the backup is of IMEI"},
      {"the router never comes back from the switch to its download mode",
       [this] {
         sim::Fault lost;
         lost.kind = sim::Fault::Kind::kNoReturn;
         sim_config.faults.push_back(lost);
         EXPECT_TRUE(StartAndOpen());
         auto flash = Request(ActionMode::kDownload);
         return engine().FlashChannel(flash) ? 0 : -1;
       },
       "ID_ERROR_SWITCHQUALDOWNMODE", ""},
      {"an item file the router refuses twice",
       [this] {
         EXPECT_TRUE(StartAndOpen());
         TakeBackup();
         const auto stat =
             efs::BuildStat(calibration::RfnvItemPath(engine().config().efs_rf_items[1]));
         auto fresh = FreshRouterConfig();
         fresh.faults.push_back(
             Always(sim::Fault::Kind::kNak, sim::Bytes(stat.begin(), stat.end())));
         EXPECT_TRUE(SwapRouter(fresh));
         auto restore = Request(ActionMode::kRestoreNv);
         return engine().Download(restore);
       },
       "ID_ERROR_RESTORENV", "1 EFS calibration files were not restored: "},
  };
  // A case that swaps in another router leaves its configuration behind; each starts afresh.
  const sim::SimConfig calibrated = sim_config;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.Clear();
    sim_config = calibrated;
    engine().SetRestorePolicy({});
    EXPECT_NE(c.run(), 0);
    const auto failure = engine().LastFailure(0);
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->key, c.key);
    EXPECT_FALSE(failure->sentence.empty());
    EXPECT_NE(failure->sentence.find(c.sentence), std::string::npos) << failure->sentence;
    // The value and the notifications agree: the key or the sentence was reported while the
    // step ran.
    const auto& records = recorder.records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const auto& n) {
      return n.key == failure->key || n.text == failure->sentence;
    })) << failure->key;
    engine().channels().RunChannelOperation(kOpClosePort, 0);
    router().Stop();
  }
}

TEST_F(FailureValueSim, AnOperationThatSucceedsLeavesNoFailure) {
  ASSERT_TRUE(StartAndOpen());
  auto restore = Request(ActionMode::kRestoreNv);
  restore.nv_folder = root() / "no-such-backup";
  EXPECT_EQ(engine().Download(restore), -1);
  ASSERT_TRUE(engine().LastFailure(0).has_value());
  TakeBackup();  // asserts that the failure is gone after a success
}

}  // namespace
}  // namespace velto::testing
