// The backup folder on disk: the swap that never leaves half a backup, and the check a folder
// must pass before anything of it goes into a router.
#include "calibration/backup_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "calibration/sha256.h"
#include "commands/diag_codec.h"

namespace velto::calibration {
namespace {

// Each test gets its own folder under the system temporary folder, with a random number in its
// name so that runs side by side do not share one. `folder_` is not made here: staging or `Put`
// makes it. `cfg_` holds the item lists `CheckBackupFolder` checks files against: record 4242 and
// item file 20999 are refused below because no list names them.
class BackupFolderTest : public ::testing::Test {
 protected:
  BackupFolderTest() {
    std::random_device random;
    root_ = fs::temp_directory_path() / ("velto-cal-" + std::to_string(random()));
    fs::create_directories(root_);
    folder_ = root_ / "backup";
    // Items 6700 and 550 are the ones `MakeBackup` writes as records, and 8000 is the lock item
    // that the folder without a manifest below carries.
    cfg_.rf_nv_items = {6700, 6701};
    cfg_.common_nv_items = {550};
    cfg_.lock_nv_items = {8000};
    cfg_.efs_rf_items = {20207, 20208};
    // Item 67300 is written as file 00067300, and the check reports it with this router path.
    cfg_.efs_items_by_path = {{67300, "nv/item_files/mcs/tcxomgr/field_cal_params"}};
    cfg_.nv_option = 2;
  }
  // The `error_code` form keeps a failed cleanup from throwing out of a destructor.
  ~BackupFolderTest() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Writes raw bytes and replaces any file already there, so the damage rows can change a file
  // after its hash went into the manifest.
  static void Put(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Every data byte of the record is `fill`, so a test can tell two backups apart by looking at
  // `records[0].data[0]` alone.
  static std::string Record(std::uint16_t item, std::uint8_t fill) {
    NvBackupRecord r;
    r.item = item;
    r.data.fill(fill);
    const auto b = EncodeNvRecord(r);
    return std::string(b.begin(), b.end());
  }
  static std::vector<std::uint8_t> Of(const std::string& s) { return {s.begin(), s.end()}; }

  // A whole backup made the way the engine makes one.
  void MakeBackup(std::uint8_t fill, bool manifest = true) {
    // A failed `ASSERT` in this void helper returns only from `MakeBackup`, so the calling test
    // runs on and fails later at its own checks.
    BackupStaging staging(folder_);
    std::string error;
    ASSERT_TRUE(staging.Begin(error)) << error;
    // The two records, the two item files and `wifi_mac` make four files, the count the manifest
    // is expected to hold.
    ASSERT_TRUE(
        staging.WriteFile("Channel0.nv", Of(Record(6700, fill) + Record(550, fill)), error));
    ASSERT_TRUE(
        staging.WriteFile("ITEM_EFS_RFNV/00020207", Of(std::string(40, char(fill))), error));
    ASSERT_TRUE(staging.WriteFile("ITEM_EFS_RFNV/00067300", Of("tcxo"), error));
    // The trailing NUL lets a test read the MAC back as a C string through `mac->data()`.
    ASSERT_TRUE(staging.WriteFile("wifi_mac", Of(std::string("001A2B3C4D5E") + '\0'), error));
    BackupManifest m;
    // The label names the router the records hold.
    NvData imei_record{};
    imei_record.fill(fill);
    m.imei = diag::ImeiFromNvItem(imei_record);
    // With `manifest` false the staging is dropped without `Commit`, and the old backup stays as
    // it was.
    if (manifest) {
      ASSERT_TRUE(staging.Commit(m, error)) << error;
    }
  }

  fs::path root_;
  fs::path folder_;
  config::DownloadServiceConfig cfg_;
};

TEST_F(BackupFolderTest, CommittedBackupPassesTheCheckAndReplacesTheOldOneWhole) {
  MakeBackup(0x11);
  auto check = CheckBackupFolder(folder_, cfg_, 0, true);
  ASSERT_TRUE(check.ok) << (check.problems.empty() ? "" : check.problems[0]);
  EXPECT_EQ(check.records.size(), 2u);
  ASSERT_EQ(check.item_files.size(), 2u);
  // Index 1 is file 00067300, which is given its router path from `efs_items_by_path`.
  EXPECT_EQ(check.item_files[1].router_path, "nv/item_files/mcs/tcxomgr/field_cal_params");
  ASSERT_TRUE(check.manifest);
  EXPECT_EQ(check.manifest->files.size(), 4u);

  MakeBackup(0x22);
  check = CheckBackupFolder(folder_, cfg_, 0, true);
  ASSERT_TRUE(check.ok);
  // 0x22 rather than 0x11 shows that the second backup replaced the first.
  EXPECT_EQ(check.records[0].data[0], 0x22);
  // Nothing of the swap is left beside it.
  EXPECT_FALSE(fs::exists(StagingFolderFor(folder_)));
  EXPECT_FALSE(fs::exists(RetiredFolderFor(folder_)));
}

TEST_F(BackupFolderTest, UnfinishedStagingNeverReplacesTheBackup) {
  MakeBackup(0x11);
  {
    BackupStaging staging(folder_);
    std::string error;
    ASSERT_TRUE(staging.Begin(error));
    ASSERT_TRUE(staging.WriteFile("Channel0.nv", Of(Record(6700, 0x33)), error));
    // dropped without Commit: a failed read, a pulled cable
  }
  auto check = CheckBackupFolder(folder_, cfg_, 0, true);
  ASSERT_TRUE(check.ok);
  EXPECT_EQ(check.records[0].data[0], 0x11);
  EXPECT_FALSE(fs::exists(StagingFolderFor(folder_)));
}

TEST_F(BackupFolderTest, SwapInterruptedBetweenItsRenamesIsFinishedOrUndone) {
  MakeBackup(0x11);
  // Stopped after the old backup moved aside, the new one whole beside it.
  fs::rename(folder_, RetiredFolderFor(folder_));
  // Because the copy comes from the old backup, the staging holds a whole folder with its
  // manifest, so recovery should move it into place.
  fs::copy(RetiredFolderFor(folder_), StagingFolderFor(folder_), fs::copy_options::recursive);
  RecoverInterruptedSwap(folder_);
  EXPECT_TRUE(CheckBackupFolder(folder_, cfg_, 0, true).ok);
  EXPECT_FALSE(fs::exists(RetiredFolderFor(folder_)));

  // Stopped while the new one had no manifest yet: the old one comes back.
  fs::rename(folder_, RetiredFolderFor(folder_));
  // This time the staging has one record and no manifest, so recovery should bring back the
  // moved-aside backup with fill 0x11 and not the 0x44 record.
  fs::create_directories(StagingFolderFor(folder_));
  Put(StagingFolderFor(folder_) / "Channel0.nv", Record(6700, 0x44));
  RecoverInterruptedSwap(folder_);
  auto check = CheckBackupFolder(folder_, cfg_, 0, true);
  ASSERT_TRUE(check.ok);
  EXPECT_EQ(check.records[0].data[0], 0x11);
}

// The copy a failed update saved inside its backup folder lives on through every new backup
// there, and through a swap stopped half-way: it may be the router's only good calibration.
TEST_F(BackupFolderTest, SavedCopyOfAFailedUpdateOutlivesEveryNewBackup) {
  MakeBackup(0x11);
  Put(folder_ / "SaveNV" / "Channel0.nv", Record(6700, 0x55));
  MakeBackup(0x22);
  // The check still passes with `SaveNV` inside, although the manifest does not name it.
  ASSERT_TRUE(CheckBackupFolder(folder_, cfg_, 0, true).ok);
  EXPECT_EQ(CheckBackupFolder(folder_, cfg_, 0, true).records[0].data[0], 0x22);
  EXPECT_TRUE(fs::exists(folder_ / "SaveNV" / "Channel0.nv"));
  EXPECT_FALSE(fs::exists(RetiredFolderFor(folder_)));

  // Stopped after the swap, before the copy was carried over: the next start carries it.
  fs::rename(folder_, RetiredFolderFor(folder_));
  fs::copy(RetiredFolderFor(folder_), folder_, fs::copy_options::recursive);
  fs::remove_all(folder_ / "SaveNV");
  RecoverInterruptedSwap(folder_);
  EXPECT_TRUE(fs::exists(folder_ / "SaveNV" / "Channel0.nv"));
  EXPECT_FALSE(fs::exists(RetiredFolderFor(folder_)));
}

TEST_F(BackupFolderTest, AFolderWithTheUsersOtherFilesIsNeverReplaced) {
  Put(folder_ / "thesis.odt", "mine");
  BackupStaging staging(folder_);
  std::string error;
  ASSERT_TRUE(staging.Begin(error));
  ASSERT_TRUE(staging.WriteFile("Channel0.nv", Of(Record(6700, 1)), error));
  // An empty manifest is enough here: the folder holds a file that is not part of any backup, so
  // `Commit` refuses and names that file.
  EXPECT_FALSE(staging.Commit({}, error));
  EXPECT_NE(error.find("thesis.odt"), std::string::npos) << error;
  EXPECT_TRUE(fs::exists(folder_ / "thesis.odt"));
}

TEST_F(BackupFolderTest, RemovingATreeKeepsTheCurrentFolderAndTheLinkTargets) {
#ifdef _WIN32
  GTEST_SKIP() << "creating symbolic links needs a right Windows users rarely have";
#endif
  const auto cwd = fs::current_path();
  Put(root_ / "outside" / "keep", "x");
  Put(root_ / "tree" / "a" / "b", "y");
  fs::create_directory_symlink(root_ / "outside", root_ / "tree" / "link");
  std::string error;
  // The link must be removed as a link and not followed, so the file under `outside` survives; the
  // current folder must stay the same too.
  ASSERT_TRUE(RemoveFolderTree(root_ / "tree", error)) << error;
  EXPECT_FALSE(fs::exists(root_ / "tree"));
  EXPECT_TRUE(fs::exists(root_ / "outside" / "keep"));
  EXPECT_EQ(fs::current_path(), cwd);
}

// One damage per row, each refusing the folder with a message that names it.
struct Damage {
  const char* name;
  std::function<void(const fs::path&)> apply;
  const char* message;
};

TEST_F(BackupFolderTest, DamagedFoldersAreRefusedWithAClearReason) {
  // The row named "manifest that lies" writes 40 bytes in place of 40 bytes, so the size still
  // matches and only the SHA-256 hash can catch the change.
  std::vector<Damage> damages = {
      {"truncated record file", [](const fs::path& f) { fs::resize_file(f / "Channel0.nv", 271); },
       "not a whole number"},
      {"record outside the lists",
       [](const fs::path& f) { Put(f / "Channel0.nv", Record(4242, 1)); }, "NV item 4242"},
      {"item file outside the lists",
       [](const fs::path& f) { Put(f / "ITEM_EFS_RFNV" / "00020999", "x"); }, "item 20999"},
      {"manifest that lies",
       [](const fs::path& f) { Put(f / "ITEM_EFS_RFNV" / "00020207", std::string(40, 'Z')); },
       "SHA-256"},
      {"file the manifest does not name",
       [](const fs::path& f) { Put(f / "ITEM_EFS_RFNV" / "00020208", "new"); },
       "not in the manifest"},
      {"file the manifest names is gone",
       [](const fs::path& f) { fs::remove(f / "ITEM_EFS_RFNV" / "00067300"); }, "is missing"},
      {"empty wifi_mac", [](const fs::path& f) { Put(f / "wifi_mac", ""); }, "wifi_mac"},
      {"huge file",
       [](const fs::path& f) {
         // Creates the file empty, then grows it into a sparse 4 GiB file: the size check is
         // reached without 4 GiB being written to disk.
         std::ofstream(f / "ITEM_EFS_RFNV" / "00020207", std::ios::binary | std::ios::trunc);
         fs::resize_file(f / "ITEM_EFS_RFNV" / "00020207", 4ull << 30);  // sparse: 4 GiB
       },
       "more than the"},
      {"broken manifest", [](const fs::path& f) { Put(f / "manifest.json", "{\"format\":1"); },
       "manifest"},
      {"manifest naming another router than its records",
       [](const fs::path& f) {
         std::string error;
         auto label = ReadFolderManifest(f, error);
         // Only the label changes, so the hashes still match and the refusal must come from
         // comparing the label with the IMEI record.
         label->imei = "869999999999999";  // the hashes still fit: only the label lies
         Put(f / "manifest.json", ManifestToJson(*label));
       },
       "the manifest names IMEI 869999999999999 but the calibration's IMEI record holds"},
  };
#ifndef _WIN32  // creating symbolic links needs a right Windows users rarely have
  damages.push_back({"symlink item file",
                     [](const fs::path& f) {
                       fs::remove(f / "ITEM_EFS_RFNV" / "00020207");
                       // Puts a link to a system file where an item file should be, and the check
                       // must refuse it.
                       fs::create_symlink("/etc/passwd", f / "ITEM_EFS_RFNV" / "00020207");
                     },
                     "symbolic link"});
#endif
  for (const auto& d : damages) {
    std::string error;
    // Each damage starts from a fresh backup, so no damage carries over into the next row.
    ASSERT_TRUE(RemoveFolderTree(folder_, error));
    MakeBackup(0x11);
    d.apply(folder_);
    const auto check = CheckBackupFolder(folder_, cfg_, 0, true);
    EXPECT_FALSE(check.ok) << d.name;
    std::string all;
    for (const auto& p : check.problems) all += p + "\n";
    EXPECT_NE(all.find(d.message), std::string::npos) << d.name << ": " << all;
  }
}

TEST_F(BackupFolderTest, FolderOfAnotherToolWithoutManifestIsAcceptedAndOddNamesSkipped) {
  // Item 8000 is a lock item in `cfg_`, so this record is accepted even though there is no
  // manifest.
  Put(folder_ / "Channel0.nv", Record(6700, 1) + Record(8000, 2));
  Put(folder_ / "ITEM_EFS_RFNV" / "00020207", "cal");
  Put(folder_ / "ITEM_EFS_RFNV" / "EFS_MAC_Back_File", "mac");
  Put(folder_ / "ITEM_EFS_RFNV" / "readme.txt", "hello");
  const auto check = CheckBackupFolder(folder_, cfg_, 0, false);
  ASSERT_TRUE(check.ok) << check.problems[0];
  EXPECT_FALSE(check.manifest);
  // Only 00020207 is counted as an item file; readme.txt is the one skipped name, and
  // `EFS_MAC_Back_File` is neither counted nor listed as skipped, and gives no MAC.
  ASSERT_EQ(check.item_files.size(), 1u);
  ASSERT_EQ(check.skipped.size(), 1u);
  EXPECT_NE(check.skipped[0].find("readme.txt"), std::string::npos);
  EXPECT_FALSE(check.mac);
  EXPECT_FALSE(CheckBackupFolder(folder_, cfg_, 0, true).ok);  // the MAC is needed
}

TEST_F(BackupFolderTest, WorkingCopyHoldsTheSameBackupAndLeavesTheOriginal) {
  MakeBackup(0x11);
  std::string error;
  ASSERT_TRUE(CopyBackupFolder(folder_, root_ / "copy", error)) << error;
  EXPECT_TRUE(CheckBackupFolder(root_ / "copy", cfg_, 0, true).ok);
  EXPECT_TRUE(CheckBackupFolder(folder_, cfg_, 0, true).ok);

  // The folder still passes the check after this. A plain overwrite of a file fails on its SHA-256
  // hash (see "manifest that lies"), so `UpdateBackupFile` must keep the manifest in step with the
  // new file.
  ASSERT_TRUE(UpdateBackupFile(folder_, "wifi_mac", Of(std::string("AABBCCDDEEFF") + '\0'), error))
      << error;
  const auto check = CheckBackupFolder(folder_, cfg_, 0, true);
  ASSERT_TRUE(check.ok) << check.problems[0];
  EXPECT_EQ(std::string(check.mac->data()), "AABBCCDDEEFF");
}

}  // namespace
}  // namespace velto::calibration
