// Where the archive files a backup: under the IMEI its own records hold, whatever router is
// present and whatever its manifest says, and under "unidentified" when they hold none; the
// restore-pending mark beside it; marks earlier versions left under "unknown-router" still read.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "calibration/backup_format.h"
#include "calibration/backup_manifest.h"
#include "commands/diag_codec.h"
#include "support/temp_folder.h"
#include "update/saved_backup.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kRouterA = "861234567890123";
constexpr const char* kRouterB = "869999999999999";

// NV item 550 as a router stores an IMEI: a length, then BCD digits low nibble first.
calibration::NvBackupRecord ImeiRecord(const std::string& digits, std::uint16_t status = 0) {
  calibration::NvBackupRecord record;
  record.item = diag::kNvItemImei;
  record.status = status;
  record.data[0] = 8;
  const auto d = [&](std::size_t i) { return static_cast<std::uint8_t>(digits[i] - '0'); };
  record.data[1] = static_cast<std::uint8_t>(d(0) << 4 | 0x0A);
  for (std::size_t k = 2; k <= 8; ++k) {
    record.data[k] = static_cast<std::uint8_t>(d(2 * k - 3) | d(2 * k - 2) << 4);
  }
  return record;
}

calibration::NvBackupRecord Calibration(std::uint16_t item) {
  calibration::NvBackupRecord record;
  record.item = item;
  record.data.fill(static_cast<std::uint8_t>(item));
  return record;
}

void WriteRecords(const fs::path& file, const std::vector<calibration::NvBackupRecord>& records) {
  std::ofstream out(file, std::ios::binary);
  for (const auto& r : records) {
    const auto bytes = calibration::EncodeNvRecord(r);
    out.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
}

// A backup folder: Channel0.nv with `records`, and a manifest whose label names `label`.
void WriteBackup(const fs::path& folder, const std::vector<calibration::NvBackupRecord>& records,
                 const std::string& label) {
  fs::create_directories(folder);
  WriteRecords(folder / "Channel0.nv", records);
  calibration::BackupManifest manifest;
  manifest.imei = label;
  std::ofstream(folder / calibration::kManifestName) << calibration::ManifestToJson(manifest);
}

TEST(ArchivePlacement, EveryBackupGoesUnderTheImeiItsOwnRecordsHold) {
  calibration::NvBackupRecord erased = ImeiRecord("000000000000000");
  calibration::NvBackupRecord blank = ImeiRecord("000000000000000");
  blank.data.fill(0xFF);
  struct Case {
    const char* what;
    std::vector<calibration::NvBackupRecord> records;
    std::vector<calibration::NvBackupRecord> second_file;  // Channel3.nv, when not empty
    const char* label;                                     // the manifest's IMEI
    const char* present;                                   // the router present's IMEI
    const char* folder;                                    // where the entry is filed
    bool traced;
  };
  const Case cases[] = {
      {"its own router's backup",
       {Calibration(6700), ImeiRecord(kRouterA)},
       {},
       kRouterA,
       kRouterA,
       kRouterA,
       false},
      {"A's saved copy found beside router B",
       {Calibration(6700), ImeiRecord(kRouterA)},
       {},
       kRouterA,
       kRouterB,
       kRouterA,
       true},
      {"a manifest naming another router than the records",
       {ImeiRecord(kRouterA)},
       {},
       kRouterB,
       kRouterB,
       kRouterA,
       true},
      {"records without an IMEI",
       {Calibration(6700)},
       {},
       kRouterA,
       kRouterA,
       "unidentified",
       true},
      {"an IMEI record the router could not read",
       {ImeiRecord(kRouterA, 5)},
       {},
       "",
       kRouterA,
       "unidentified",
       true},
      {"an erased IMEI (zeros)", {erased}, {}, "", "", "unidentified", false},
      {"an erased IMEI (all ones)", {blank}, {}, "", kRouterB, "unidentified", true},
      {"a second record file of the same router",
       {ImeiRecord(kRouterA)},
       {ImeiRecord(kRouterA)},
       "",
       "",
       kRouterA,
       false},
      {"record files of two routers",
       {ImeiRecord(kRouterA)},
       {ImeiRecord(kRouterB)},
       "",
       "",
       "unidentified",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFolder temp("velto-archive");
    const fs::path backup = temp.path() / "backup";
    WriteBackup(backup, c.records, c.label);
    if (!c.second_file.empty()) WriteRecords(backup / "Channel3.nv", c.second_file);
    const fs::path root = temp.path() / "archive";
    std::vector<std::string> traces;
    std::string error;
    const fs::path entry = update::ArchiveBackup(
        root, backup, c.present, error, [&](const std::string& t) { traces.push_back(t); });
    ASSERT_FALSE(entry.empty()) << error;
    EXPECT_EQ(entry.parent_path(), root / c.folder);
    EXPECT_TRUE(fs::exists(entry / "Channel0.nv"));
    EXPECT_EQ(traces.size(), c.traced ? 1u : 0u);
    if (c.traced && !traces.empty()) {
      EXPECT_NE(traces[0].find(std::string("archived under ") + c.folder), std::string::npos)
          << traces[0];
      EXPECT_NE(traces[0].find(c.present), std::string::npos) << traces[0];
    }
    // The pending mark of an update whose flash began goes beside the entry, where the router
    // the calibration is of finds it.
    ASSERT_TRUE(update::MarkRestorePending(root, c.present, entry, error)) << error;
    const std::string owner = std::string(c.folder) == "unidentified" ? "" : c.folder;
    EXPECT_EQ(update::PendingRestore(root, owner), std::optional<fs::path>(entry));
    EXPECT_EQ(update::AllPendingRestores(root), std::vector<fs::path>{entry});
  }
}

// Router B's update finds A's saved copy in the shared backup folder (A's update failed after its
// flash): A's copy goes into the archive under A, where A's repair looks, not under B.
TEST(ArchivePlacement, AnotherRoutersSavedCopyIsArchivedUnderItsOwnRouter) {
  const TempFolder temp("velto-archive");
  engine::DownloadRequest request;
  request.nv_folder = temp.path() / "backup";
  WriteBackup(update::SavedBackupFolder(request), {Calibration(6700), ImeiRecord(kRouterA)},
              kRouterA);
  WriteBackup(request.nv_folder, {Calibration(6700), ImeiRecord(kRouterB)}, kRouterB);
  const fs::path root = temp.path() / "archive";
  std::vector<std::string> traces;
  std::string error;
  ASSERT_TRUE(update::SaveNvBackup(request, root, kRouterB, error, [&](const std::string& t) {
    traces.push_back(t);
  })) << error;
  ASSERT_EQ(std::distance(fs::directory_iterator(root / kRouterA), fs::directory_iterator()), 1);
  EXPECT_FALSE(fs::exists(root / kRouterB));
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_NE(traces[0].find("holds IMEI 861234567890123, not the router's present IMEI "
                           "869999999999999"),
            std::string::npos)
      << traces[0];
  EXPECT_EQ(update::BackupContentImei(update::SavedBackupFolder(request)), kRouterB);
}

// Marks an earlier version left under "unknown-router" are found, listed and cleared as the
// unidentified router's.
TEST(ArchivePlacement, AnEarlierUnknownRouterMarkStillCounts) {
  const TempFolder temp("velto-archive");
  const fs::path root = temp.path() / "archive";
  const fs::path entry = root / "unknown-router" / "20250101-000000Z";
  fs::create_directories(entry);
  std::ofstream(root / "unknown-router" / "restore-pending") << "20250101-000000Z\n";
  EXPECT_EQ(update::PendingRestore(root, ""), std::optional<fs::path>(entry));
  EXPECT_EQ(update::AllPendingRestores(root), std::vector<fs::path>{entry});
  update::ClearRestorePending(root, "");
  EXPECT_FALSE(update::PendingRestore(root, ""));
  EXPECT_TRUE(fs::exists(entry)) << "an entry is never removed";
}

}  // namespace
}  // namespace velto::testing
