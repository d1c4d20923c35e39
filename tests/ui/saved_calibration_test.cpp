// The calibration an update saves for a repair: from the moment its flash is to begin until the
// calibration is back in the router, in the saved copy and in the archive; what a later run
// repairs from when the temporary folder is gone; and never another router's calibration in a
// router that does not give its own identity, unless the front end allows that.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"
#include "update/saved_backup.h"
#include "workers_fixture.h"

namespace velto::testing {
namespace {

class SavedCalibration : public WorkersFixture {
 protected:
  // An update whose router does not come back from the reset after its flash.
  std::int32_t FailAfterFlash() {
    std::thread arm([this] {
      if (!WaitForMode(sim::Mode::kProgrammer, 60000)) return;
      sim::Fault lost;
      lost.kind = sim::Fault::Kind::kNoReturn;
      router().ArmFault(lost);
    });
    const auto result = RunUpdate(*MakeWorkers());
    arm.join();
    return result;
  }

  // The same router after a flash that cost it its calibration: its identity, nothing else.
  sim::SimConfig Wiped(const sim::SimConfig& config) const {
    sim::SimConfig wiped = config;
    wiped.nv.clear();
    wiped.efs.clear();
    wiped.wifi_mac = {};
    wiped.faults.clear();
    return wiped;
  }

  // Another router: its own identity and calibration.
  sim::SimConfig OtherRouter() const {
    sim::SimConfig other = sim_config;
    other.imei = "869999999999999";
    other.esn = 0x12345678;
    other.wifi_mac = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    for (auto& [item, bytes] : other.nv) bytes = CalibrationPattern(128, item + 7000u);
    for (auto& [path, file] : other.efs) file.data[0] ^= 0x5A;
    other.faults.clear();
    return other;
  }

  void SwapTo(const sim::SimConfig& next) {
    router().Stop();
    sim_config = next;
    ASSERT_TRUE(StartRouter());
  }

  // A router whose IMEI item is not active: it gives no IMEI.
  static void WithoutImei(sim::SimConfig& config) { config.inactive_nv.insert(550); }

  std::string Imei() const { return sim_config.imei; }
};

TEST_F(SavedCalibration, LivesFromTheFlashUntilTheCalibrationIsBack) {
  ASSERT_TRUE(StartRouter());
  // A run that fails before its flash leaves the router as it was, and nothing to repair from.
  sim::Fault unreadable;
  unreadable.kind = sim::Fault::Kind::kSilence;
  const auto item = engine().config().lock_nv_items.at(0);
  unreadable.match = {0x26, static_cast<std::uint8_t>(item & 0xFF),
                      static_cast<std::uint8_t>(item >> 8)};
  unreadable.times = -1;
  router().ArmFault(unreadable);
  const auto before = Snapshot();
  EXPECT_EQ(RunUpdate(*MakeWorkers()), ui::kResultFailure);
  EXPECT_TRUE(WaitForMode(sim::Mode::kNormal));
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(fs::exists(saved()));
  EXPECT_FALSE(update::PendingRestore(archive_root(), Imei()));
  const std::size_t entries = ArchiveEntries();  // that run's backup is archived all the same

  // A run whose flash began keeps the copy and the archive's mark until the restore is done.
  router().Replug(sim::Mode::kNormal);
  ASSERT_TRUE(WaitForMode(sim::Mode::kNormal));
  recorder.Clear();
  EXPECT_EQ(FailAfterFlash(), ui::kResultFailure);
  ASSERT_TRUE(fs::exists(saved()));
  std::string error;
  const auto manifest = calibration::ReadFolderManifest(saved(), error);
  ASSERT_TRUE(manifest) << error;
  EXPECT_EQ(manifest->flash_started, std::optional<bool>(true));
  const auto pending = update::PendingRestore(archive_root(), Imei());
  ASSERT_TRUE(pending);
  EXPECT_TRUE(calibration::CheckBackupFolder(*pending, engine().config(), 0, true).ok);

  // The temporary folder is lost (a restart of the PC): the archive's mark still repairs it.
  fs::remove_all(backup_folder());
  fs::create_directories(backup_folder());
  router().Replug(sim::Mode::kNormal);
  ASSERT_TRUE(WaitForMode(sim::Mode::kNormal));
  EXPECT_NE(Snapshot(), before) << "the flash should have cost the router its calibration";
  recorder.Clear();
  EXPECT_EQ(RunUpdate(*MakeWorkers()), ui::kResultSuccess) << Log();
  EXPECT_EQ(Snapshot(), before) << "differs:" << Difference(Snapshot(), before);
  EXPECT_FALSE(update::PendingRestore(archive_root(), Imei()));
  EXPECT_FALSE(fs::exists(saved()));
  // The repair took no backup of the wiped router: only the failed run's backup was added.
  EXPECT_EQ(ArchiveEntries(), entries + 1);
}

// A router whose flash erases its IMEI item, its update cut off after the flash and the
// temporary folder then lost: the next run finds the archive's pending entry by the ESN its
// records hold and repairs the router from it, taking no backup of the emptied router.
TEST_F(SavedCalibration, ARouterThatLostItsImeiIsFoundByItsEsn) {
  sim_config.persistent_nv = {0, 22};  // the IMEI item lives in what a flash rewrites
  ASSERT_TRUE(StartRouter());
  const auto before = Snapshot();
  EXPECT_EQ(FailAfterFlash(), ui::kResultFailure);
  ASSERT_TRUE(update::PendingRestore(archive_root(), Imei()));
  const std::size_t entries = ArchiveEntries();
  fs::remove_all(backup_folder());
  fs::create_directories(backup_folder());
  router().Replug(sim::Mode::kNormal);
  ASSERT_TRUE(WaitForMode(sim::Mode::kNormal));
  ASSERT_EQ(router().Dump()["imei"], "") << "the flash should have erased the IMEI";

  recorder.Clear();
  auto workers = MakeWorkers();
  EXPECT_EQ(RunUpdate(*workers), ui::kResultSuccess) << Log();
  EXPECT_EQ(workers->JoinUpdate().result, update::Result::kRepaired);
  EXPECT_EQ(Snapshot(), before) << "differs:" << Difference(Snapshot(), before);
  EXPECT_FALSE(update::PendingRestore(archive_root(), Imei()));
  EXPECT_EQ(ArchiveEntries(), entries);
}

// An archive that fails when the backup is to be kept (a full disk, a folder that cannot be made)
// ends the update before the router is switched or written, says so, and promises no repair.
TEST_F(SavedCalibration, AnArchiveThatFailsAtTheFlashesStartEndsTheUpdateUntouched) {
  ASSERT_TRUE(StartRouter());
  const auto before = Snapshot();
  fs::create_directories(archive_root());
  std::ofstream(archive_root() / Imei()) << "a file where the router's archive folder goes";
  auto workers = MakeWorkers();
  EXPECT_EQ(RunUpdate(*workers), ui::kResultFailure);
  EXPECT_NE(Why(*workers).find("could not be kept safe"), std::string::npos) << Why(*workers);
  EXPECT_NE(Why(*workers).find("the router was not flashed"), std::string::npos) << Why(*workers);
  EXPECT_FALSE(fs::exists(saved()));
  EXPECT_TRUE(WaitForMode(sim::Mode::kNormal));
  EXPECT_EQ(Snapshot(), before);
  for (const auto& entry : router().FrameLog()) {
    EXPECT_NE(entry.mode, sim::ModeName(sim::Mode::kBootLoader)) << "switched to download mode";
  }
}

// Router A's update fails after its flash; router B, whose IMEI cannot be read, is plugged in.
// B gives its ESN: A's copy is not B's, B is updated as itself, and A's calibration waits in the
// archive for A.
TEST_F(SavedCalibration, AnotherRoutersCopyIsKeptForItAndNotWrittenIntoThisOne) {
  ASSERT_TRUE(StartRouter());
  const sim::SimConfig a = sim_config;
  const auto a_before = Snapshot();
  EXPECT_EQ(FailAfterFlash(), ui::kResultFailure);
  ASSERT_TRUE(fs::exists(saved()));

  sim::SimConfig b = OtherRouter();
  WithoutImei(b);
  SwapTo(b);
  const auto b_before = Snapshot();
  recorder.Clear();
  EXPECT_EQ(RunUpdate(*MakeWorkers()), ui::kResultSuccess) << Log();
  EXPECT_EQ(Snapshot(), b_before) << "differs:" << Difference(Snapshot(), b_before);

  // A comes back, wiped by its failed flash: it is repaired from its own calibration.
  SwapTo(Wiped(a));
  recorder.Clear();
  EXPECT_EQ(RunUpdate(*MakeWorkers()), ui::kResultSuccess) << Log();
  EXPECT_EQ(Snapshot(), a_before) << "differs:" << Difference(Snapshot(), a_before);
}

// A copy left by an update whose calibration did come back (killed before it could remove the
// copy) is stale: a router that answers in its firmware with its calibration in place is updated
// as any other, its own backup first, and never overwritten from the copy, which is archived.
TEST_F(SavedCalibration, AStaleCopyNeverOverwritesAHealthyRouter) {
  ASSERT_TRUE(StartRouter());
  EXPECT_EQ(FailAfterFlash(), ui::kResultFailure);
  ASSERT_TRUE(fs::exists(saved()));
  ASSERT_TRUE(update::PendingRestore(archive_root(), Imei()));
  // The router has its calibration again, one item newer than the copy holds.
  sim::SimConfig newer = sim_config;
  const auto item = static_cast<std::uint16_t>(engine().config().rf_nv_items.at(0));
  ASSERT_TRUE(newer.nv.count(item));
  newer.nv[item][0] ^= 0xFF;
  SwapTo(newer);
  const auto healthy = Snapshot();
  const auto entries = ArchiveEntries();
  recorder.Clear();
  auto workers = MakeWorkers();
  EXPECT_EQ(RunUpdate(*workers), ui::kResultSuccess) << Log();
  EXPECT_EQ(workers->JoinUpdate().result, update::Result::kUpdated);
  EXPECT_EQ(Snapshot(), healthy) << "differs:" << Difference(Snapshot(), healthy);
  EXPECT_FALSE(fs::exists(saved()));
  EXPECT_FALSE(update::PendingRestore(archive_root(), Imei()));
  EXPECT_GE(ArchiveEntries(), entries + 1) << "this run's backup, besides the stale copy's";
}

// A router that gives no identity at all (no IMEI, no ESN, no MAC) cannot be told from the one
// the saved copy is of: the command line's policy refuses without the user's word and writes
// nothing; the dialog's repairs it from the copy as it always has, and says so.
TEST_F(SavedCalibration, ARouterWithoutIdentityTakesTheCopyOnlyWhereAllowed) {
  ASSERT_TRUE(StartRouter());
  const sim::SimConfig a = sim_config;
  const auto a_before = Snapshot();
  EXPECT_EQ(FailAfterFlash(), ui::kResultFailure);

  sim::SimConfig nameless = Wiped(a);
  WithoutImei(nameless);
  nameless.esn = 0;  // an erased ESN item
  SwapTo(nameless);
  const auto untouched = Snapshot();
  recorder.Clear();
  auto refusing = MakeWorkers(nullptr, {false, false});
  EXPECT_EQ(RunUpdate(*refusing), ui::kResultFailure);
  EXPECT_NE(Why(*refusing).find("cannot tell who it is"), std::string::npos) << Why(*refusing);
  EXPECT_TRUE(WaitForMode(sim::Mode::kNormal));
  EXPECT_EQ(Snapshot(), untouched) << "differs:" << Difference(Snapshot(), untouched) << Log();
  ASSERT_TRUE(fs::exists(saved()));

  recorder.Clear();
  EXPECT_EQ(RunUpdate(*MakeWorkers(nullptr, {false, true})), ui::kResultSuccess) << Log();
  // Everything but the IMEI item, which this router keeps inactive.
  auto restored = Snapshot();
  auto expected = a_before;
  restored.nv.erase(550);
  expected.nv.erase(550);
  EXPECT_EQ(restored, expected) << "differs:" << Difference(restored, expected);
  bool said = false;
  for (const auto& line : recorder.Lines()) {
    if (line.find("cannot tell who it is") != std::string::npos) said = true;
  }
  EXPECT_TRUE(said) << "the repair of a router without identity must say so";
}

}  // namespace
}  // namespace velto::testing
