// The backup folder's formats: records, names, batches, progress and the manifest's hashes.
#include "calibration/backup_format.h"

#include <gtest/gtest.h>

#include <string>

#include "calibration/backup_manifest.h"
#include "calibration/sha256.h"

namespace velto::calibration {
namespace {

// Copies the string's characters as bytes with no terminating NUL, so Bytes("abc") has three
// elements.
std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// Pins lowercase hex digests for the empty input, "abc" and a 56-character message, then for a
// long input fed in pieces.
TEST(Sha256, KnownVectors) {
  EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex(Bytes("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256Hex(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million 'a' fed in uneven pieces exercises the buffering across block boundaries.
  Sha256 hash;
  // 1000000 = 1003 × 997 + 9, so there are 1003 full pieces and a last Update of 9 bytes. Because
  // 997 is odd, the piece ends fall at shifting offsets within the 64-byte blocks.
  const std::vector<std::uint8_t> piece(997, 'a');
  std::size_t left = 1000000;
  while (left > 0) {
    const std::size_t n = std::min(left, piece.size());
    hash.Update(std::span(piece).first(n));
    left -= n;
  }
  EXPECT_EQ(ToHexLower(hash.Finish()),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// A record is 136 bytes: the item as 16-bit little-endian at 0–1, two zero bytes, 128 data bytes
// at 4–131, the status little-endian at 132–133, then two more zero bytes. So 0x1A2B is stored as
// 2B 1A.
TEST(NvRecord, LayoutIsTheStoredOne) {
  NvBackupRecord r;
  r.item = 0x1A2B;
  r.data[0] = 0x11;
  r.data[127] = 0x99;
  r.status = 0xFFFF;
  const auto bytes = EncodeNvRecord(r);
  EXPECT_EQ(bytes[0], 0x2B);
  EXPECT_EQ(bytes[1], 0x1A);
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[3], 0);
  EXPECT_EQ(bytes[4], 0x11);
  EXPECT_EQ(bytes[131], 0x99);
  EXPECT_EQ(bytes[132], 0xFF);
  EXPECT_EQ(bytes[133], 0xFF);
  EXPECT_EQ(bytes[134], 0);
  EXPECT_EQ(bytes[135], 0);

  std::vector<std::uint8_t> file(bytes.begin(), bytes.end());
  file.insert(file.end(), bytes.begin(), bytes.end());
  // Index 138 is offset 2 of the second 136-byte record, inside its leading pair of reserved
  // bytes.
  file[136 + 2] = 0x55;  // reserved bytes are never interpreted
  const auto records = ParseNvRecords(file);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  // The second record still decodes to the original item, status and data despite the altered
  // byte.
  EXPECT_EQ((*records)[1].item, 0x1A2B);
  EXPECT_EQ((*records)[1].status, 0xFFFF);
  EXPECT_EQ((*records)[1].data, r.data);
}

// Only whole records parse: an empty file fails, as do sizes 135, 137 and 271, while 272 (two
// records) parses.
TEST(NvRecord, OnlyWholeRecordFilesParse) {
  for (std::size_t size : {0u, 1u, 135u, 137u, 271u}) {
    EXPECT_FALSE(ParseNvRecords(std::vector<std::uint8_t>(size))) << size;
  }
  EXPECT_TRUE(ParseNvRecords(std::vector<std::uint8_t>(272)));
}

// 11, past the table's codes, falls to the unknown text, while 0xFFFF has an entry of its own.
TEST(NvStatusText, Table) {
  EXPECT_EQ(NvStatusText(0), "Request completed OK");
  EXPECT_EQ(NvStatusText(5), "Variable was not active");
  EXPECT_EQ(NvStatusText(10), "Internal use");
  EXPECT_EQ(NvStatusText(11), "Unknown status!");
  EXPECT_EQ(NvStatusText(0xFFFF), "NV_RWOPFAILED_S");
}

TEST(BackupNames, ItemFilesAndPaths) {
  // EFS item files are the item number zero-padded to eight decimal digits, and the channel file
  // name carries the channel index.
  EXPECT_EQ(EfsItemFileName(20207), "00020207");
  EXPECT_EQ(NvFileName(0), "Channel0.nv");
  EXPECT_EQ(ItemNumberFromName("00020207"), 20207);
  // Each of these names is refused: empty, containing a non-digit, carrying a path, ten digits
  // long, signed, or starting with a space.
  for (const char* bad : {"", "0002x207", "../00020207", "1234567890", "-1", " 123"}) {
    EXPECT_FALSE(ItemNumberFromName(bad)) << bad;
  }

  config::DownloadServiceConfig cfg;
  cfg.efs_rf_items = {20207};
  cfg.efs_items_by_path = {{67300, "nv/item_files/mcs/tcxomgr/field_cal_params"}};
  // Items in efs_rf_items map to the rfnv folder plus their eight-digit name, and items in
  // efs_items_by_path map to their configured path. A neighbouring number in neither list has no
  // path.
  EXPECT_EQ(RouterPathForItem(20207, cfg), "nv/item_files/rfnv/00020207");
  EXPECT_EQ(RouterPathForItem(67300, cfg), "nv/item_files/mcs/tcxomgr/field_cal_params");
  EXPECT_FALSE(RouterPathForItem(20208, cfg));
  EXPECT_FALSE(RouterPathForItem(67301, cfg));
}

TEST(BackupLists, ByNvOption) {
  config::DownloadServiceConfig cfg;
  cfg.rf_nv_items = {1, 2};
  cfg.common_nv_items = {3};
  cfg.lock_nv_items = {4};
  cfg.efs_rf_items = {5};
  // With nv_option 1 the PC list holds only the RF items, and the board list appends the EFS RF
  // items.
  cfg.nv_option = 1;
  cfg.save_lock_nv = 1;
  EXPECT_EQ(PcNvItemList(cfg), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(BoardNvItemList(cfg), (std::vector<std::int32_t>{1, 2, 5}));
  // Option 2 adds the common items to both lists. Only the PC side adds the lock items, and only
  // while save_lock_nv is set. On the board the common items come after the EFS RF ones.
  cfg.nv_option = 2;
  EXPECT_EQ(PcNvItemList(cfg), (std::vector<std::int32_t>{1, 2, 3, 4}));
  EXPECT_EQ(BoardNvItemList(cfg), (std::vector<std::int32_t>{1, 2, 5, 3}));
  cfg.save_lock_nv = 0;
  EXPECT_EQ(PcNvItemList(cfg), (std::vector<std::int32_t>{1, 2, 3}));
}

// Batches hold 50 items. Every batch but the last has more set, and a last batch that is not full
// pads its unused slots with 0xFFFFFFFF.
TEST(BoardBatches, HundredIsTwoAndFiftyOneLeavesEmptySlots) {
  std::vector<std::int32_t> items(100);
  for (int i = 0; i < 100; ++i) items[static_cast<std::size_t>(i)] = 1000 + i;
  auto batches = BoardBatches(items);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_TRUE(batches[0].more);
  EXPECT_FALSE(batches[1].more);
  EXPECT_EQ(batches[1].count, 50);
  EXPECT_EQ(batches[1].slots[49], 1099u);

  items.resize(51);
  batches = BoardBatches(items);
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_TRUE(batches[0].more);
  EXPECT_EQ(batches[0].count, 50);
  EXPECT_FALSE(batches[1].more);
  EXPECT_EQ(batches[1].count, 1);
  EXPECT_EQ(batches[1].slots[0], 1050u);
  for (std::size_t i = 1; i < 50; ++i) EXPECT_EQ(batches[1].slots[i], 0xFFFFFFFFu);

  // An empty list yields no batch at all rather than one empty batch.
  EXPECT_TRUE(BoardBatches({}).empty());
}

TEST(Progress, BackupAndRestoreRanges) {
  // Backup-only: 98/n .. 98; during a download 5 .. 14.
  EXPECT_EQ(BackupProgress(0, 7, 2), 14);
  EXPECT_EQ(BackupProgress(6, 7, 2), 98);
  // With 0 as the third argument, the first of 710 items reports 5 and the last reports 14.
  EXPECT_EQ(BackupProgress(0, 710, 0), 5);
  EXPECT_EQ(BackupProgress(709, 710, 0), 14);
  // Restore-only: 0 .. below 100; during a download 90 .. 97.
  EXPECT_EQ(RestoreProgress(0, 3, 3), 0);
  EXPECT_EQ(RestoreProgress(2, 3, 3), 66);
  // During a download, restore runs from 90 at step 0 of 700 to 97 at step 699.
  EXPECT_EQ(RestoreProgress(0, 700, 0), 90);
  EXPECT_EQ(RestoreProgress(699, 700, 0), 97);
}

// A MAC file is twelve hex digits plus a NUL, 13 bytes in all. A non-hex digit, an empty file or
// thirteen zero bytes are each refused.
TEST(MacFile, TwelveHexDigitsAndNul) {
  auto mac = Bytes("001A2B3C4D5E");
  mac.push_back(0);
  EXPECT_TRUE(IsMacFileText(mac));
  mac[3] = 'G';
  EXPECT_FALSE(IsMacFileText(mac));
  EXPECT_FALSE(IsMacFileText({}));
  EXPECT_FALSE(IsMacFileText(std::vector<std::uint8_t>(13, 0)));
}

TEST(Manifest, RoundTripsAndRefusesWhatIsNotOne) {
  BackupManifest m;
  m.created = "2026-12-16T13:30:00Z";
  m.imei = "861234567890123";
  m.esn = 0x8A1B2C3D;
  m.versions[0] = "MW01";
  m.package_version_key = "MW02";
  m.nv_option = 2;
  m.files["Channel0.nv"] = {136, std::string(64, 'a')};
  m.unread_items = {"nv/item_files/rfnv/00020300"};
  m.unread_nv_items = {8000};
  m.flash_started = true;
  std::string error;
  const auto back = ParseManifest(ManifestToJson(m), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->imei, m.imei);
  EXPECT_EQ(back->esn, m.esn);
  EXPECT_EQ(back->versions, m.versions);
  EXPECT_EQ(back->files.at("Channel0.nv").size, 136u);
  EXPECT_EQ(back->unread_items, m.unread_items);
  EXPECT_EQ(back->unread_nv_items, m.unread_nv_items);
  EXPECT_EQ(back->flash_started, std::optional<bool>(true));
  // Unread NV item numbers are listed first, as "NV item N", followed by the unread EFS paths.
  EXPECT_EQ(UnreadCalibration(*back),
            (std::vector<std::string>{"NV item 8000", "nv/item_files/rfnv/00020300"}));

  // Refused inputs include empty text, a JSON array, bare format objects, and a near-complete
  // manifest whose router IMEI is a number.
  for (const char* bad : {"", "[]", "{\"format\":2}", "{\"format\":1}",
                          "{\"format\":1,\"created\":\"x\",\"package_version_key\":\"\","
                          "\"nv_option\":2,\"router\":{\"imei\":1},\"files\":{}}"}) {
    EXPECT_FALSE(ParseManifest(bad, error)) << bad;
  }
  auto text = ManifestToJson(m);
  // Overwrites the first three characters of the stored 64-character hash with non-hex letters,
  // which makes the manifest fail to parse.
  text.replace(text.find(std::string(64, 'a')), 3, "xyz");
  EXPECT_FALSE(ParseManifest(text, error));
}

}  // namespace
}  // namespace velto::calibration
