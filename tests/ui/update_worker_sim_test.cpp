// The detection and update workers against the simulated router, at test scale: the whole run
// from a plugged-in router to the final result.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"
#include "commands/diag_codec.h"
#include "platform/devdir/host_services.h"
#include "update/saved_backup.h"
#include "workers_fixture.h"

namespace velto::testing {
namespace {

class UpdateWorkerTest : public WorkersFixture {};

TEST_F(UpdateWorkerTest, NormalRouterIsUpdatedAndKeepsItsCalibration) {
  ASSERT_TRUE(StartRouter());
  const auto before = Snapshot();
  auto workers = MakeWorkers();
  const auto result = RunUpdate(*workers);
  EXPECT_EQ(result, ui::kResultSuccess) << ::testing::PrintToString(recorder.Lines());
  EXPECT_EQ(Values(engine::NotifyKind::kResult), std::vector<std::int32_t>{0});
  const auto progress = Values(engine::NotifyKind::kProgress);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 1);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_FALSE(workers->UpdateRunning());
  const auto after = Snapshot();
  std::string lines;
  for (const auto& line : recorder.Lines()) lines += line + "\n";
  EXPECT_EQ(after, before) << "differs:" << Difference(after, before) << "\n" << lines;
  EXPECT_EQ(installers_.old_drivers, 1);
  EXPECT_EQ(installers_.drivers, 0);
  // A successful update leaves no saved copy and nothing pending, but its backup is in the
  // archive.
  EXPECT_FALSE(fs::exists(saved()));
  EXPECT_FALSE(update::PendingRestore(archive_root(), sim_config.imei));
  EXPECT_EQ(ArchiveEntries(), 1u);
  ASSERT_FALSE(workers->JoinUpdate().archived.empty());
  // The archived backup names the package it was taken for.
  std::string error;
  const auto manifest = calibration::ReadFolderManifest(workers->JoinUpdate().archived, error);
  ASSERT_TRUE(manifest) << error;
  EXPECT_EQ(manifest->package_version_key, "MW9615_EU");
}

TEST_F(UpdateWorkerTest, PackageThatDoesNotFitIsRefusedWithoutTouchingTheRouter) {
  sim_config.versions[8] = "OTHER_MODELV1.0";
  ASSERT_TRUE(StartRouter());
  const auto before = Snapshot();
  auto workers = MakeWorkers();
  EXPECT_EQ(RunUpdate(*workers), ui::kResultPackageMismatch);
  EXPECT_EQ(Values(engine::NotifyKind::kResult), std::vector<std::int32_t>{1});
  // The steps after every run reset the router; it comes back in normal mode, not flashed.
  EXPECT_TRUE(WaitForMode(sim::Mode::kNormal));
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(fs::exists(saved()));
  EXPECT_EQ(ArchiveEntries(), 0u);
}

// The fit is judged on a version key the router gave: a read that went unanswered while the
// router was detected is asked again, and a router that still gives none is refused untouched
// for that reason, not as one the package does not fit.
TEST_F(UpdateWorkerTest, TheFitIsJudgedOnlyOnAVersionTheRouterGave) {
  sim::Fault silent;
  silent.kind = sim::Fault::Kind::kSilence;
  silent.match = {diag::kCmdVersions};
  silent.times = -1;
  sim_config.faults = {silent};
  ASSERT_TRUE(StartRouter());
  const auto before = Snapshot();
  const auto detect = [](ui::RouterWorkers& workers) {
    workers.StartDetection();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      const auto seen = workers.Sighting();
      if (seen.device_ready && seen.cycles > 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    workers.StopDetection();
    return workers.Sighting();
  };
  for (const bool answers_later : {false, true}) {
    SCOPED_TRACE(answers_later ? "answers the update" : "never answers");
    auto workers = MakeWorkers();
    const auto seen = detect(*workers);
    ASSERT_TRUE(seen.device_ready);
    ASSERT_TRUE(seen.version_key.empty());
    if (answers_later) router().DisarmFaults();
    workers->SetUpdateRunning();
    workers->StartUpdate();
    const auto result = update::ResultCode(workers->JoinUpdate());
    if (answers_later) {
      EXPECT_EQ(result, ui::kResultSuccess) << Why(*workers);
      EXPECT_EQ(Snapshot(), before);
    } else {
      EXPECT_EQ(result, ui::kResultFailure) << Why(*workers);
      EXPECT_EQ(CauseOf(*workers), engine::Cause::kTimeout) << Why(*workers);
      EXPECT_TRUE(router().Dump()["flash"].empty());
    }
  }
}

// An update ends with the router back in its firmware: one that never returns after its last
// restart was not updated, whatever went well before.
TEST_F(UpdateWorkerTest, ARouterThatDoesNotComeBackAfterItsLastRestartWasNotUpdated) {
  sim::Fault lost;
  lost.kind = sim::Fault::Kind::kNoReturnAfterFlash;
  sim_config.faults = {lost};
  ASSERT_TRUE(StartRouter());
  const auto before = Snapshot();
  auto workers = MakeWorkers();
  EXPECT_EQ(RunUpdate(*workers), ui::kResultFailure);
  EXPECT_EQ(CauseOf(*workers), engine::Cause::kGone) << Why(*workers);
  EXPECT_NE(Why(*workers).find("did not come back"), std::string::npos) << Why(*workers);
  // Plugged in again, it holds its calibration: the restore was done before the restart.
  router().Replug(sim::Mode::kNormal);
  ASSERT_TRUE(WaitForMode(sim::Mode::kNormal));
  EXPECT_EQ(Snapshot(), before) << "differs:" << Difference(Snapshot(), before);
}

// A router left in its flash programmer, whose port its driver calls "Diagnostics 9008", is seen
// as the router in download mode it is, and the next update finishes it from the copy saved for
// it, without a replug.
TEST_F(UpdateWorkerTest, ARouterLeftInItsFlashProgrammerIsFinishedByTheNextUpdate) {
  sim_config.programmer_port_name = "Qualcomm HS-USB Diagnostics 9008";
  ASSERT_TRUE(StartRouter());
  const auto before = Snapshot();
  std::thread arm([this] {
    if (!WaitForMode(sim::Mode::kProgrammer, 60000)) return;
    sim::Fault silent;  // the programmer stops answering the close of an image
    silent.kind = sim::Fault::Kind::kSilence;
    silent.match = {0x15};
    silent.times = -1;
    router().ArmFault(silent);
  });
  EXPECT_EQ(RunUpdate(*MakeWorkers()), ui::kResultFailure);
  arm.join();
  ASSERT_EQ(router().mode(), sim::Mode::kProgrammer);
  router().DisarmFaults();

  recorder.Clear();
  auto workers = MakeWorkers();
  EXPECT_EQ(RunUpdate(*workers), ui::kResultSuccess) << Why(*workers);
  EXPECT_NE(workers->Sighting().download_port, 0);
  EXPECT_EQ(Snapshot(), before) << "differs:" << Difference(Snapshot(), before);
}

// An update that fails after its flash leaves the saved copy; every later start repairs the
// router from it (this router keeps telling its IMEI after the flash), a second failure never
// replaces it, and the repair that succeeds brings the original calibration back.
TEST_F(UpdateWorkerTest, FailedUpdatesAreRepairedFromTheFirstSavedCopy) {
  ASSERT_TRUE(StartRouter());
  const auto before = Snapshot();
  // The router does not come back from the reset that follows the flash.
  const auto fail_after_flash = [this](ui::RouterWorkers& workers) {
    std::thread arm([this] {
      if (!WaitForMode(sim::Mode::kProgrammer, 60000)) return;
      sim::Fault lost;
      lost.kind = sim::Fault::Kind::kNoReturn;
      router().ArmFault(lost);
    });
    const auto result = RunUpdate(workers);
    arm.join();
    return result;
  };
  const auto saved_manifest = [this] {
    std::ifstream in(saved() / calibration::kManifestName);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };

  EXPECT_EQ(fail_after_flash(*MakeWorkers()), ui::kResultFailure);
  ASSERT_TRUE(calibration::CheckBackupFolder(saved(), engine().config(), 0, true).ok);
  // Archived before the flash began, and only once.
  EXPECT_EQ(ArchiveEntries(), 1u);
  const std::string first_copy = saved_manifest();
  router().Replug(sim::Mode::kNormal);
  ASSERT_TRUE(WaitForMode(sim::Mode::kNormal));
  EXPECT_NE(Snapshot(), before) << "the flash should have cost the router its calibration";

  // The second start fails the same way: it repairs, takes no backup of the damaged router, and
  // the first copy stays as it was.
  router().Replug(sim::Mode::kNormal);
  EXPECT_EQ(fail_after_flash(*MakeWorkers()), ui::kResultFailure);
  EXPECT_EQ(saved_manifest(), first_copy);
  EXPECT_EQ(ArchiveEntries(), 1u);

  router().Replug(sim::Mode::kNormal);
  ASSERT_TRUE(WaitForMode(sim::Mode::kNormal));
  EXPECT_EQ(RunUpdate(*MakeWorkers()), ui::kResultSuccess)
      << ::testing::PrintToString(recorder.Lines());
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(fs::exists(saved()));  // used up by the repair; its copy stays in the archive
  EXPECT_EQ(ArchiveEntries(), 1u);
}

TEST_F(UpdateWorkerTest, ArchiveThatCannotBeWrittenStopsTheUpdateBeforeTheRouterIsTouched) {
  ASSERT_TRUE(StartRouter());
  const auto before = Snapshot();
  std::ofstream(root() / "archive") << "a file where the archive folder should be";
  auto workers = MakeWorkers();
  EXPECT_EQ(RunUpdate(*workers), ui::kResultFailure);
  EXPECT_NE(Why(*workers).find("could not be kept safe"), std::string::npos) << Why(*workers);
  EXPECT_EQ(CauseOf(*workers), engine::Cause::kStorage);
  EXPECT_FALSE(workers->JoinUpdate().touched);
  EXPECT_EQ(Snapshot(), before);
  EXPECT_TRUE(WaitForMode(sim::Mode::kNormal));
  for (const auto& entry : router().FrameLog()) {
    EXPECT_NE(entry.mode, sim::ModeName(sim::Mode::kBootLoader)) << "switched to download mode";
    EXPECT_NE(entry.mode, sim::ModeName(sim::Mode::kProgrammer)) << "switched to download mode";
  }
}

TEST_F(UpdateWorkerTest, ARouterSeenOnlyAsADiskIsIdentifiedByItsWebInterface) {
  // The counting installers never switch it: the router stays a USB disk with a network link.
  sim_config.start_mode = sim::Mode::kStorage;
  ASSERT_TRUE(StartRouter());
  auto network = platform::devdir::MakeDeviceDirNetwork(device_dir());
  host::WebVersionQuery web(*network, clock());
  auto workers = MakeWorkers(&web);
  workers->StartDetection();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (workers->Sighting().version_text.empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  workers->StopDetection();
  workers->JoinDetection();

  const ui::RouterSighting seen = workers->Sighting();
  EXPECT_FALSE(seen.device_ready);  // no port to update through yet
  EXPECT_EQ(seen.port_label, "");
  EXPECT_EQ(seen.version_text.rfind("MW", 0), 0u) << seen.version_text;
  EXPECT_EQ(seen.version_key, sim_config.version_key);
  EXPECT_EQ(seen.imei, sim_config.imei);
  EXPECT_EQ(installers_.switches, 1);  // tried once, when the router first showed
  bool shown = false;
  for (const auto& n : recorder.records()) {
    if (n.kind == engine::NotifyKind::kVersionLabel && n.text == seen.version_text) shown = true;
  }
  EXPECT_TRUE(shown) << "the version never reached the front end";
}

TEST_F(UpdateWorkerTest, StopDuringDetectionEndsCleanlyWithoutARouter) {
  auto workers = MakeWorkers();
  workers->StartDetection();
  // A cycle that found nothing starts the storage-mode switch.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (installers_.switches == 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GE(installers_.switches, 1);
  workers->StopDetection();
  workers->JoinDetection();
  EXPECT_FALSE(workers->DetectionRunning());
  // Nothing seen: an empty version and an empty port label.
  for (const auto& n : recorder.records()) {
    if (n.kind == engine::NotifyKind::kPortLabel) {
      EXPECT_EQ(n.text, "");
    }
  }
}

}  // namespace
}  // namespace velto::testing
