// Backup-only and restore-only against the simulated router carrying the full sample lists.
#include <gtest/gtest.h>

#include "calibration/backup_manifest.h"
#include "commands/channel_service.h"
#include "commands/efs_codec.h"
#include "engine/download_service.h"
#include "support/calibration_fixture.h"

namespace velto::testing {
namespace {

using engine::ActionMode;
using engine::NotifyKind;
namespace fs = std::filesystem;

class BackupRestoreSim : public CalibrationSimFixture {
 protected:
  BackupRestoreSim() = default;
  explicit BackupRestoreSim(bool full_lists) : CalibrationSimFixture(full_lists) {}

  std::vector<std::int32_t> Progress() const {
    std::vector<std::int32_t> out;
    for (const auto& n : recorder.records()) {
      if (n.kind == NotifyKind::kProgress) out.push_back(n.value);
    }
    return out;
  }
  std::string AllTraces() const {
    std::string all;
    for (const auto& t : recorder.Lines()) {
      if (t.rfind("progress", 0) != 0) all += t + "\n";
    }
    return all;
  }
  // How many NV and EFS writes reached the router.
  std::size_t RouterWrites() {
    std::size_t writes = 0;
    for (const auto& e : router().FrameLog()) {
      if (!e.inbound &&
          (e.command.rfind("nv write", 0) == 0 || e.command.rfind("efs put", 0) == 0 ||
           e.command.rfind("efs write", 0) == 0 || e.command.rfind("write mac", 0) == 0)) {
        ++writes;
      }
    }
    return writes;
  }
};

class FullListsSim : public BackupRestoreSim {
 protected:
  FullListsSim() : BackupRestoreSim(true) {}
};

TEST_F(FullListsSim, BackupHoldsEveryItemAndFileAndRestoreGivesThemBack) {
  ASSERT_TRUE(StartAndOpen());
  const auto original = Snapshot();
  auto request = Request(ActionMode::kBackupNv);
  ASSERT_EQ(engine().Download(request), 0) << AllTraces();
  ExpectBackupMatches(backup_folder(), original);

  // wifi_mac: the router's MAC as 12 digits and a NUL.
  const auto mac = ReadAll(backup_folder() / "wifi_mac");
  ASSERT_EQ(mac.size(), 13u);
  EXPECT_EQ(std::string(mac.begin(), mac.end() - 1), "001A2B3C4D5E");

  // The manifest names the router and hashes every file; the folder passes its own check.
  const auto check = calibration::CheckBackupFolder(backup_folder(), engine().config(), 0, true);
  ASSERT_TRUE(check.ok) << check.problems.front();
  ASSERT_TRUE(check.manifest);
  EXPECT_EQ(check.manifest->imei, "861234567890123");
  EXPECT_EQ(check.manifest->esn, 0x8A1B2C3Du);
  EXPECT_EQ(check.manifest->versions[0], "MW01.00.10.00");
  EXPECT_EQ(check.manifest->files.size(), 2u + engine().config().efs_rf_items.size() +
                                              engine().config().efs_items_by_path.size());
  EXPECT_EQ(engine().config().efs_rf_items.size(), 422u);

  // Backup-only progress: 98/n .. 98 by item, then 100.
  const auto progress = Progress();
  const std::size_t n = calibration::PcNvItemList(engine().config()).size();
  ASSERT_EQ(progress.size(), n + 1);
  EXPECT_EQ(progress.front(), static_cast<std::int32_t>(98 / n));
  EXPECT_EQ(progress[n - 1], 98);
  EXPECT_EQ(progress.back(), 100);
  EXPECT_TRUE(recorder.HasTrace("板侧备份NV成功"));

  // Into the same unit after a reflash, and compared again.
  ASSERT_TRUE(SwapRouter(FreshRouterConfig()));
  auto restore = Request(ActionMode::kRestoreNv);
  ASSERT_EQ(engine().Download(restore), 0) << AllTraces();
  const auto restored = Snapshot();
  for (const auto& [item, hex] : original.nv) EXPECT_EQ(restored.nv.at(item), hex) << item;
  EXPECT_EQ(restored.efs, original.efs);
  EXPECT_EQ(restored.mac, original.mac);
}

TEST_F(BackupRestoreSim, RestoreIntoAFreshRouterGivesBackEveryItemAndKeepsTheFolder) {
  ASSERT_TRUE(StartAndOpen());
  const auto original = Snapshot();
  auto backup = Request(ActionMode::kBackupNv);
  ASSERT_EQ(engine().Download(backup), 0) << AllTraces();

  ASSERT_TRUE(SwapRouter(FreshRouterConfig()));
  ASSERT_NE(Snapshot().nv, original.nv);
  recorder.Clear();
  auto restore = Request(ActionMode::kRestoreNv);
  ASSERT_EQ(engine().Download(restore), 0) << AllTraces();

  const auto restored = Snapshot();
  for (const auto& [item, hex] : original.nv) EXPECT_EQ(restored.nv.at(item), hex) << item;
  for (const auto& [path, file] : original.efs) {
    ASSERT_TRUE(restored.efs.count(path)) << path;
    EXPECT_EQ(restored.efs.at(path), file) << path;
  }
  EXPECT_EQ(restored.mac, original.mac);
  // The user's folder stays as it was.
  EXPECT_TRUE(calibration::CheckBackupFolder(backup_folder(), engine().config(), 0, true).ok);

  // Restore-only progress: 0, 100/n, ... below 100, nothing else.
  const auto progress = Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0);
  EXPECT_LT(progress.back(), 100);
}

// A backup goes back only into the router it records: by its manifest's IMEI, or without a
// manifest by the IMEI item among its records; another router's only when forced, and one that
// cannot be judged (the router gives no identity) only when the policy allows.
TEST_F(BackupRestoreSim, RestoreRefusesAnotherRoutersBackupUnlessForced) {
  ASSERT_TRUE(StartAndOpen());
  auto backup = Request(ActionMode::kBackupNv);
  ASSERT_EQ(engine().Download(backup), 0) << AllTraces();
  const fs::path bare = root() / "without-manifest";
  fs::copy(backup_folder(), bare, fs::copy_options::recursive);
  fs::remove(bare / calibration::kManifestName);

  auto other = FreshRouterConfig();
  other.imei = "869999999999999";
  ASSERT_TRUE(SwapRouter(other));
  for (const fs::path& folder : {backup_folder(), bare}) {
    SCOPED_TRACE(folder.filename().string());
    recorder.Clear();
    engine().SetRestorePolicy({false, false});
    auto restore = Request(ActionMode::kRestoreNv);
    restore.nv_folder = folder;
    EXPECT_EQ(engine().Download(restore), -1);
    EXPECT_NE(AllTraces().find("The backup belongs to another router: the backup is of IMEI "
                               "861234567890123, this router has IMEI 869999999999999"),
              std::string::npos)
        << AllTraces();
    EXPECT_EQ(RouterWrites(), 0u);
  }

  // A router whose IMEI and ESN cannot be read is not taken for the backup's owner unless asked.
  sim::Fault silent_identity;
  silent_identity.kind = sim::Fault::Kind::kSilence;
  silent_identity.times = -1;
  for (const sim::Bytes& request : {sim::Bytes{0x26, 0x26, 0x02}, sim::Bytes{0x01}}) {
    silent_identity.match = request;
    router().ArmFault(silent_identity);
  }
  recorder.Clear();
  auto restore = Request(ActionMode::kRestoreNv);
  EXPECT_EQ(engine().Download(restore), -1);
  EXPECT_NE(AllTraces().find("The router cannot tell who it is"), std::string::npos) << AllTraces();
  EXPECT_EQ(RouterWrites(), 0u);

  engine().SetRestorePolicy({true, true});
  ASSERT_TRUE(SwapRouter(other));
  EXPECT_EQ(engine().Download(restore), 0) << AllTraces();
  EXPECT_GT(RouterWrites(), 60u);
}

TEST_F(BackupRestoreSim, DamagedOrIncompleteFolderWritesNothing) {
  ASSERT_TRUE(StartAndOpen());
  auto backup = Request(ActionMode::kBackupNv);
  ASSERT_EQ(engine().Download(backup), 0) << AllTraces();
  const fs::path copy = root() / "copy";

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const std::vector<Case> cases = {
      {"empty wifi_mac", [](const fs::path& f) { std::ofstream(f / "wifi_mac", std::ios::trunc); }},
      {"a record file of 137 bytes",
       [](const fs::path& f) {
         std::ofstream(f / "Channel0.nv", std::ios::binary | std::ios::trunc)
             .write(std::string(137, '\0').data(), 137);
       }},
      {"a changed item file",
       [](const fs::path& f) {
         std::ofstream(f / "ITEM_EFS_RFNV" / "00020207", std::ios::binary | std::ios::trunc)
             << "forged";
       }},
  };
  for (const auto& c : cases) {
    fs::remove_all(copy);
    fs::copy(backup_folder(), copy, fs::copy_options::recursive);
    c.damage(copy);
    ASSERT_TRUE(SwapRouter(FreshRouterConfig()));
    auto restore = Request(ActionMode::kRestoreNv);
    restore.nv_folder = copy;
    recorder.Clear();
    EXPECT_EQ(engine().Download(restore), -1) << c.name;
    EXPECT_EQ(RouterWrites(), 0u) << c.name;
    EXPECT_TRUE(fs::exists(copy)) << c.name;
  }
}

TEST_F(BackupRestoreSim, InactiveItemLeavesNoRecordAndSilentItemAZeroRecordWithNoReplyStatus) {
  const std::uint16_t inactive = 6705;
  const std::uint16_t silent = 6710;
  sim_config.inactive_nv = {inactive};
  sim::Fault fault;
  fault.kind = sim::Fault::Kind::kSilence;
  fault.match = {0x26, static_cast<std::uint8_t>(silent & 0xFF),
                 static_cast<std::uint8_t>(silent >> 8)};
  fault.times = -1;
  sim_config.faults.push_back(fault);
  ASSERT_TRUE(StartAndOpen());
  auto request = Request(ActionMode::kBackupNv);
  // The silent item is missing from the backup: the backup fails, and keeps what it read.
  ASSERT_EQ(engine().Download(request), -1) << AllTraces();
  const auto records = calibration::ParseNvRecords(ReadAll(backup_folder() / "Channel0.nv"));
  ASSERT_TRUE(records);
  bool saw_silent = false;
  for (const auto& r : *records) {
    EXPECT_NE(r.item, inactive);
    if (r.item == silent) {
      saw_silent = true;
      EXPECT_EQ(r.status, 0xFFFF);
      EXPECT_EQ(r.data, NvData{});
    }
  }
  EXPECT_TRUE(saw_silent);
  EXPECT_NE(AllTraces().find("Variable was not active"), std::string::npos);
  EXPECT_NE(AllTraces().find("NV_RWOPFAILED_S"), std::string::npos);

  // The restore skips the record that was never read.
  ASSERT_TRUE(SwapRouter(FreshRouterConfig()));
  auto restore = Request(ActionMode::kRestoreNv);
  ASSERT_EQ(engine().Download(restore), 0) << AllTraces();
  EXPECT_EQ(Snapshot().nv.count(silent), 0u);
}

TEST_F(BackupRestoreSim, OptionOneSavesRadioCalibrationAndPairedFilesOnly) {
  ASSERT_TRUE(StartAndOpen());
  EditConfig(engine(), [](auto& cfg) { cfg.nv_option = 1; });
  auto request = Request(ActionMode::kBackupNv);
  ASSERT_EQ(engine().Download(request), 0) << AllTraces();
  const auto records = calibration::ParseNvRecords(ReadAll(backup_folder() / "Channel0.nv"));
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), engine().config().rf_nv_items.size());
  for (const auto& pair : engine().config().efs_items_by_path) {
    EXPECT_TRUE(
        fs::exists(backup_folder() / "ITEM_EFS_RFNV" / calibration::EfsItemFileName(pair.item)))
        << pair.path;
  }
}

// Mended: an item that exists but could not be read whole leaves no file behind (an empty one
// would be written into the router in its place), is named in the trace and in the manifest, and
// an item larger than one reply is read in pieces.
// The router refuses every read of this file, by either road.
void ArmUnreadable(sim::SimConfig& sim_config, const std::string& path) {
  for (auto request : {efs::BuildGet(path, 4096, 0), efs::BuildOpen(path, true, 0)}) {
    sim::Fault fault;
    fault.kind = sim::Fault::Kind::kNak;
    fault.match.assign(request.begin(), request.end());
    fault.times = -1;
    sim_config.faults.push_back(fault);
  }
}

TEST_F(BackupRestoreSim, UnreadableItemLeavesNoFileAndLargeItemIsReadWhole) {
  const auto& cfg = engine().config();
  const std::int32_t unreadable = cfg.efs_rf_items[0];
  const std::string path = calibration::RfnvItemPath(unreadable);
  ArmUnreadable(sim_config, path);
  ASSERT_TRUE(StartAndOpen());
  auto request = Request(ActionMode::kBackupNv);
  // A backup without a file the router has is a failed backup, naming the file.
  ASSERT_EQ(engine().Download(request), -1) << AllTraces();

  EXPECT_FALSE(
      fs::exists(backup_folder() / "ITEM_EFS_RFNV" / calibration::EfsItemFileName(unreadable)));
  EXPECT_NE(AllTraces().find(path + " exists but could not be read whole"), std::string::npos);
  EXPECT_NE(AllTraces().find("could not all be read: " + path + " missing"), std::string::npos)
      << AllTraces();
  const auto check = calibration::CheckBackupFolder(backup_folder(), cfg, 0, true);
  ASSERT_TRUE(check.ok);
  EXPECT_EQ(check.manifest->unread_items, std::vector<std::string>{path});

  const auto large = ReadAll(backup_folder() / "ITEM_EFS_RFNV" /
                             calibration::EfsItemFileName(cfg.efs_rf_items[kLargeItemIndex]));
  EXPECT_EQ(large.size(), kLargeItemSize);
}

// An NV item the router has but does not give (no answer, or a refusal that is not the router
// saying it lacks the item) is read once more after the others; still missing, it fails the
// backup by name. Items the router calls inactive are no loss.
TEST_F(BackupRestoreSim, NvItemsTheRouterDoesNotGiveFailTheBackupByName) {
  const std::int32_t item = engine().config().lock_nv_items.at(0);
  const auto read = sim::Bytes{0x26, static_cast<std::uint8_t>(item & 0xFF),
                               static_cast<std::uint8_t>(item >> 8)};
  struct Case {
    const char* name;
    sim::Fault::Kind kind;
    int times;  // -1: every read
    bool inactive;
    bool backed_up;
  };
  const Case cases[] = {
      {"silent always", sim::Fault::Kind::kSilence, -1, false, false},
      {"error reply always", sim::Fault::Kind::kNak, -1, false, false},
      // A read is three attempts: the first read of the item fails whole, the second answers.
      {"silent for the first read", sim::Fault::Kind::kSilence, 3, false, true},
      {"inactive", sim::Fault::Kind::kSilence, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.Clear();
    sim_config.faults.clear();
    sim_config.inactive_nv.clear();
    if (c.times != 0) {
      sim::Fault fault;
      fault.kind = c.kind;
      fault.match = read;
      fault.times = c.times;
      sim_config.faults.push_back(fault);
    }
    if (c.inactive) sim_config.inactive_nv.insert(static_cast<std::uint16_t>(item));
    engine().channels().RunChannelOperation(kOpClosePort, 0);
    ASSERT_TRUE(StartAndOpen());
    auto request = Request(ActionMode::kBackupNv);
    EXPECT_EQ(engine().Download(request), c.backed_up ? 0 : -1) << AllTraces();
    std::string error;
    const auto manifest = calibration::ReadFolderManifest(backup_folder(), error);
    ASSERT_TRUE(manifest) << error;
    if (c.backed_up) {
      EXPECT_TRUE(manifest->unread_nv_items.empty());
    } else {
      EXPECT_EQ(manifest->unread_nv_items, std::vector<std::int32_t>{item});
      EXPECT_NE(AllTraces().find("NV item " + std::to_string(item) + " missing from the backup"),
                std::string::npos)
          << AllTraces();
    }
    router().Stop();
  }
}

// A router that leaves USB in the middle of the backup ends it at once with that reason: no
// further item waits out its time-out on the dead port.
TEST_F(BackupRestoreSim, ARouterLeavingUsbEndsTheBackupAtOnce) {
  const std::int32_t item = engine().config().rf_nv_items.at(3);
  sim::Fault leave;
  leave.kind = sim::Fault::Kind::kReenumerate;
  leave.match = {0x26, static_cast<std::uint8_t>(item & 0xFF),
                 static_cast<std::uint8_t>(item >> 8)};
  sim_config.faults.push_back(leave);
  ASSERT_TRUE(StartAndOpen());
  auto request = Request(ActionMode::kBackupNv);
  EXPECT_EQ(engine().Download(request), -1);
  EXPECT_NE(AllTraces().find("The router left USB during the calibration backup"),
            std::string::npos)
      << AllTraces();
  // Each item after the leave would fail in turn, an EFS file after its own retry.
  EXPECT_EQ(AllTraces().find("exists but could not be read whole"), std::string::npos)
      << "the backup went on asking a router that had left";
  std::size_t nv_failures = 0;
  for (const auto& line : recorder.Lines()) {
    if (line.find("NV_RWOPFAILED_S") != std::string::npos) ++nv_failures;
  }
  EXPECT_EQ(nv_failures, 1u) << AllTraces();
}

}  // namespace
}  // namespace velto::testing

namespace velto::testing {
namespace {

// Mended: an item file the router refuses twice used to leave only a line in the debugger output
// and a successful restore; the restore writes all the others and then fails.
TEST_F(BackupRestoreSim, ItemFileRefusedTwiceFailsTheRestoreAfterTheOthers) {
  ASSERT_TRUE(StartAndOpen());
  const auto original = Snapshot();
  auto backup = Request(ActionMode::kBackupNv);
  ASSERT_EQ(engine().Download(backup), 0) << AllTraces();

  const auto& cfg = engine().config();
  const std::string refused = calibration::RfnvItemPath(cfg.efs_rf_items[1]);
  auto fresh = FreshRouterConfig();
  sim::Fault fault;
  fault.kind = sim::Fault::Kind::kNak;
  const auto stat = efs::BuildStat(refused);
  fault.match.assign(stat.begin(), stat.end());
  fault.times = -1;
  fresh.faults.push_back(fault);
  ASSERT_TRUE(SwapRouter(fresh));
  recorder.Clear();
  auto restore = Request(ActionMode::kRestoreNv);
  EXPECT_EQ(engine().Download(restore), -1);
  EXPECT_NE(AllTraces().find("1 EFS calibration files were not restored"), std::string::npos)
      << AllTraces();
  const auto restored = Snapshot();
  const std::string other = calibration::RfnvItemPath(cfg.efs_rf_items[2]);
  EXPECT_EQ(restored.efs.at(other), original.efs.at(other));
  EXPECT_EQ(restored.efs.count(refused), 0u);
}

}  // namespace
}  // namespace velto::testing
