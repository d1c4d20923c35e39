// Whose calibration a backup is: what its own records say decides over what its manifest names,
// and a manifest that names another router than its records is a damaged folder.
#include "calibration/backup_owner.h"

#include <gtest/gtest.h>

#include "commands/diag_codec.h"

namespace velto::calibration {
namespace {

// NV 550 as the router holds an IMEI: BCD, low nibble first, the first digit in the high nibble
// of byte 1 (the inverse of diag::ImeiFromNvItem).
NvBackupRecord ImeiRecord(const std::string& imei) {
  // For "312345678901234": data[0] = 8 and data[1] = 0x3A. The remaining digits go in pairs, low
  // nibble first, so "12" becomes 0x21 and "34" becomes 0x43. Fifteen digits fill data[1] through
  // data[8].
  NvBackupRecord r;
  r.item = diag::kNvItemImei;
  r.data[0] = 8;
  r.data[1] = static_cast<std::uint8_t>(((imei[0] - '0') << 4) | 0x0A);
  for (std::size_t i = 1; i + 1 < imei.size(); i += 2) {
    r.data[1 + (i + 1) / 2] =
        static_cast<std::uint8_t>((imei[i] - '0') | ((imei[i + 1] - '0') << 4));
  }
  return r;
}

// Stores the ESN little-endian in data[0..3], so 0x1111 becomes 11 11 00 00.
NvBackupRecord EsnRecord(std::uint32_t esn) {
  NvBackupRecord r;
  r.item = diag::kNvItemEsn;
  for (int i = 0; i < 4; ++i) r.data[static_cast<std::size_t>(i)] = (esn >> (8 * i)) & 0xFF;
  return r;
}

// Builds a folder check marked ok from the given records and optional manifest, so ownership is
// judged without reading a folder.
FolderCheck Backup(const std::vector<NvBackupRecord>& records,
                   std::optional<BackupManifest> label) {
  FolderCheck check;
  check.ok = true;
  check.records = records;
  check.manifest = std::move(label);
  return check;
}

BackupManifest Label(const std::string& imei, std::uint32_t esn = 0) {
  BackupManifest m;
  m.imei = imei;
  m.esn = esn;
  return m;
}

constexpr const char* kA = "861234567890123";
constexpr const char* kB = "869999999999999";

TEST(BackupOwner, TheRecordsDecideWhoseBackupItIs) {
  // Checks that the helper's encoding decodes back unchanged; otherwise every case below would be
  // testing the helper.
  ASSERT_EQ(diag::ImeiFromNvItem(ImeiRecord(kA).data), kA);
  struct Case {
    const char* what;
    FolderCheck backup;
    std::string imei;
    std::optional<std::uint32_t> esn;
    bool contradiction;
  };
  const Case cases[] = {
      {"records and label agree", Backup({ImeiRecord(kA)}, Label(kA)), kA, std::nullopt, false},
      {"the label names another IMEI", Backup({ImeiRecord(kB)}, Label(kA)), kB, std::nullopt, true},
      {"the label names another ESN", Backup({EsnRecord(0x1111)}, Label("", 0x2222)), "", 0x1111,
       true},
      {"no IMEI record: the label stands", Backup({EsnRecord(0x1111)}, Label(kA)), kA, 0x1111,
       false},
      {"an erased IMEI record says nothing", Backup({ImeiRecord("000000000000000")}, Label(kA)), kA,
       std::nullopt, false},
      {"no label at all", Backup({ImeiRecord(kB)}, std::nullopt), kB, std::nullopt, false},
  };
  // Record IMEI and ESN win over the label, and a mismatch on either is reported as a
  // contradiction. A missing or all-zero IMEI record lets the label's IMEI stand with no
  // contradiction.
  for (const auto& c : cases) {
    const RouterIdentity id = IdentityOfBackup(c.backup);
    EXPECT_EQ(id.imei, c.imei) << c.what;
    EXPECT_EQ(id.esn, c.esn) << c.what;
    EXPECT_EQ(LabelContradiction(c.backup).has_value(), c.contradiction) << c.what;
  }
}

TEST(BackupOwner, TheImeiDecidesThenTheEsnAndAMatchingMacIsOnlyEvidenceForTheSame) {
  struct Case {
    const char* what;
    RouterIdentity backup, router;
    Ownership verdict;
  };
  // The IMEI decides whenever both sides have one, whatever the ESNs say. Without a router IMEI
  // the ESN decides. An empty router identity gives unknown. A MAC, compared regardless of case,
  // can prove the same router but never another.
  const Case cases[] = {
      {"same IMEI", {kA, 1, ""}, {kA, 2, ""}, Ownership::kSame},
      {"other IMEI, same ESN", {kA, 7, ""}, {kB, 7, ""}, Ownership::kOther},
      {"router without IMEI: the ESN", {kA, 7, ""}, {"", 8, ""}, Ownership::kOther},
      {"router in download mode", {kA, 7, "001A2B3C4D5E"}, {}, Ownership::kUnknown},
      {"only the MAC agrees",
       {"", std::nullopt, "001A2B3C4D5E"},
       {"", 0, "001a2b3c4d5e"},
       Ownership::kSame},
      {"only the MAC differs",
       {"", std::nullopt, "001A2B3C4D5E"},
       {"", 0, "0200000000AA"},
       Ownership::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JudgeOwnership(c.backup, c.router).ownership, c.verdict) << c.what;
  }
  // An all-zero IMEI and MAC with ESN 0xFFFFFFFF count as no identity, while a MAC alone is
  // enough.
  EXPECT_FALSE(HasIdentity({"000000000000000", 0xFFFFFFFF, "000000000000"}));
  EXPECT_TRUE(HasIdentity({"", std::nullopt, "001A2B3C4D5E"}));
}

}  // namespace
}  // namespace velto::calibration
