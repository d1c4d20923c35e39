/*
 * Decides whether a backup's calibration belongs to the router in hand by comparing RouterIdentity
 * values. IdentityOfContent takes the IMEI, ESN and WiFi MAC from a checked folder's NV records
 * and MAC bytes. IdentityOfBackup fills its gaps from the manifest, and LabelContradiction reports
 * a manifest that disagrees with those records. JudgeOwnership lets the IMEI decide first, then
 * the ESN, and counts a MAC only when it agrees. The validity helpers in the unnamed namespace
 * decide which values count as known, so erased or blank values count as unknown throughout.
 */
#include "calibration/backup_owner.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "commands/diag_codec.h"

namespace velto::calibration {
namespace {

// An IMEI of zeros is what an erased item reads as.
bool IsImei(const std::string& text) {
  // Needs 14 to 16 characters, all decimal digits, with at least one that is not '0'. For example,
  // fifteen '0's fail the last test, while a 14-digit "86123456789012" passes.
  return text.size() >= 14 && text.size() <= 16 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         text.find_first_not_of('0') != std::string::npos;
}

// An ESN of all zero or all one bits is what an unset or erased item reads as.
bool IsEsn(const std::optional<std::uint32_t>& esn) {
  // An empty optional also counts as unknown.
  return esn && *esn != 0 && *esn != 0xFFFFFFFF;
}

bool IsMac(const std::string& text) {
  // Needs exactly 12 hex digits in either case, excluding the all-'0' and all-'F' forms.
  return text.size() == 12 && text != "000000000000" && text != "FFFFFFFFFFFF" &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(c) != 0; });
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string EsnText(std::uint32_t esn) {
  char text[16];
  // Prints eight upper-case hex digits after "0x", as in 0x8A1B2C3D. That is 10 characters plus
  // the terminator, within the 16-byte buffer.
  std::snprintf(text, sizeof text, "0x%08X", esn);
  return text;
}

}  // namespace

OwnershipVerdict JudgeOwnership(const RouterIdentity& backup, const RouterIdentity& router) {
  if (IsImei(backup.imei) && IsImei(router.imei)) {
    if (backup.imei == router.imei) return {Ownership::kSame, "IMEI " + router.imei + " matches"};
    return {Ownership::kOther,
            "the backup is of IMEI " + backup.imei + ", this router has IMEI " + router.imei};
  }
  // This check is reached only when a side lacks a real IMEI. A disagreeing IMEI has already
  // returned kOther, so the ESN can never overturn it.
  if (IsEsn(backup.esn) && IsEsn(router.esn)) {
    if (*backup.esn == *router.esn) {
      return {Ownership::kSame, "ESN " + EsnText(*router.esn) + " matches"};
    }
    return {Ownership::kOther, "the backup is of ESN " + EsnText(*backup.esn) +
                                   ", this router has ESN " + EsnText(*router.esn)};
  }
  // Compared without regard to case. A MAC that differs falls through to kUnknown, never to
  // kOther.
  if (IsMac(backup.mac) && IsMac(router.mac) && Upper(backup.mac) == Upper(router.mac)) {
    return {Ownership::kSame, "WiFi MAC " + Upper(router.mac) + " matches"};
  }
  return {Ownership::kUnknown, "this router gives no IMEI, ESN or WiFi MAC the backup also holds"};
}

std::string ImeiOfRecords(const std::vector<NvBackupRecord>& records) {
  std::string found;
  for (const auto& record : records) {
    // Records with a nonzero status are skipped, and so are those whose decoded IMEI fails IsImei.
    if (record.item != diag::kNvItemImei || record.status != 0) continue;
    const std::string imei = diag::ImeiFromNvItem(record.data);
    if (!IsImei(imei)) continue;
    // Two different real IMEIs mean the records mix routers, so the result is empty rather than
    // either one. Repeats of the same IMEI are accepted.
    if (!found.empty() && found != imei) return {};
    found = imei;
  }
  return found;
}

bool KeptThroughFlash(std::uint16_t item) {
  return item == diag::kNvItemEsn || item == diag::kNvItemImei || item == diag::kNvItemBarcode ||
         item == diag::kNvItemFtmFlag;
}

std::vector<std::uint16_t> CalibrationItems(const FolderCheck& check) {
  std::vector<std::uint16_t> items;
  for (const auto& record : check.records) {
    if (record.status == 0 && !KeptThroughFlash(record.item)) items.push_back(record.item);
  }
  return items;
}

RouterIdentity IdentityOfContent(const FolderCheck& check) {
  RouterIdentity id;
  id.imei = ImeiOfRecords(check.records);
  for (const auto& record : check.records) {
    if (record.status != 0) continue;
    if (record.item == diag::kNvItemEsn && !id.esn) {
      // The first four data bytes are assembled little-endian: bytes 3D 2C 1B 8A give 0x8A1B2C3D.
      // Only the first error-free ESN record is used.
      id.esn = static_cast<std::uint32_t>(record.data[0]) |
               static_cast<std::uint32_t>(record.data[1]) << 8 |
               static_cast<std::uint32_t>(record.data[2]) << 16 |
               static_cast<std::uint32_t>(record.data[3]) << 24;
    }
  }
  if (check.mac) {
    // The MAC bytes are cut at the first NUL, so trailing padding never reaches IsMac.
    const auto end = std::find(check.mac->begin(), check.mac->end(), '\0');
    id.mac.assign(check.mac->begin(), end);
  }
  return id;
}

bool HoldsNoCalibration(const FolderCheck& check) {
  return IdentityOfContent(check).imei.empty() && CalibrationItems(check).empty() &&
         check.item_files.empty();
}

RouterIdentity IdentityOfBackup(const FolderCheck& check) {
  RouterIdentity id = IdentityOfContent(check);
  if (check.manifest) {
    // Manifest values only fill what the records lack; they never replace a real IMEI or ESN taken
    // from the content.
    if (!IsImei(id.imei) && IsImei(check.manifest->imei)) id.imei = check.manifest->imei;
    if (!IsEsn(id.esn) && check.manifest->esn != 0) id.esn = check.manifest->esn;
  }
  return id;
}

std::optional<std::string> LabelContradiction(const FolderCheck& check) {
  if (!check.manifest) return std::nullopt;
  const RouterIdentity content = IdentityOfContent(check);
  const BackupManifest& label = *check.manifest;
  if (IsImei(label.imei) && IsImei(content.imei) && label.imei != content.imei) {
    return "the manifest names IMEI " + label.imei + " but the calibration's IMEI record holds " +
           content.imei;
  }
  const std::optional<std::uint32_t> label_esn =
      label.esn != 0 ? std::optional(label.esn) : std::nullopt;
  if (IsEsn(label_esn) && IsEsn(content.esn) && *label_esn != *content.esn) {
    return "the manifest names ESN " + EsnText(*label_esn) + " but the calibration's ESN record " +
           "holds " + EsnText(*content.esn);
  }
  return std::nullopt;
}

bool HasIdentity(const RouterIdentity& identity) {
  return IsImei(identity.imei) || IsEsn(identity.esn) || IsMac(identity.mac);
}

std::string DescribeIdentity(const RouterIdentity& identity) {
  // Checks the IMEI first, then the ESN, then the MAC, the same precedence JudgeOwnership uses.
  if (IsImei(identity.imei)) return "IMEI " + identity.imei;
  if (IsEsn(identity.esn)) return "ESN " + EsnText(*identity.esn);
  if (IsMac(identity.mac)) return "WiFi MAC " + Upper(identity.mac);
  return "no identity";
}

}  // namespace velto::calibration
