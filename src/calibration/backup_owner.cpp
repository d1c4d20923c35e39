#include "calibration/backup_owner.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "commands/diag_codec.h"

namespace velto::calibration {
namespace {

// An IMEI of zeros is what an erased item reads as.
bool IsImei(const std::string& text) {
  return text.size() >= 14 && text.size() <= 16 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         text.find_first_not_of('0') != std::string::npos;
}

// An ESN of all zero or all one bits is what an unset or erased item reads as.
bool IsEsn(const std::optional<std::uint32_t>& esn) {
  return esn && *esn != 0 && *esn != 0xFFFFFFFF;
}

bool IsMac(const std::string& text) {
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
  if (IsEsn(backup.esn) && IsEsn(router.esn)) {
    if (*backup.esn == *router.esn) {
      return {Ownership::kSame, "ESN " + EsnText(*router.esn) + " matches"};
    }
    return {Ownership::kOther, "the backup is of ESN " + EsnText(*backup.esn) +
                                   ", this router has ESN " + EsnText(*router.esn)};
  }
  if (IsMac(backup.mac) && IsMac(router.mac) && Upper(backup.mac) == Upper(router.mac)) {
    return {Ownership::kSame, "WiFi MAC " + Upper(router.mac) + " matches"};
  }
  return {Ownership::kUnknown, "this router gives no IMEI, ESN or WiFi MAC the backup also holds"};
}

RouterIdentity IdentityOfBackup(const FolderCheck& check) {
  RouterIdentity id;
  if (check.manifest) {
    id.imei = check.manifest->imei;
    if (check.manifest->esn != 0) id.esn = check.manifest->esn;
  }
  if (id.imei.empty()) {
    for (const auto& record : check.records) {
      if (record.item == diag::kNvItemImei && record.status == 0) {
        id.imei = diag::ImeiFromNvItem(record.data);
        break;
      }
    }
  }
  if (check.mac) {
    const auto end = std::find(check.mac->begin(), check.mac->end(), '\0');
    id.mac.assign(check.mac->begin(), end);
  }
  return id;
}

std::string DescribeIdentity(const RouterIdentity& identity) {
  if (IsImei(identity.imei)) return "IMEI " + identity.imei;
  if (IsEsn(identity.esn)) return "ESN " + EsnText(*identity.esn);
  if (IsMac(identity.mac)) return "WiFi MAC " + Upper(identity.mac);
  return "no identity";
}

}  // namespace velto::calibration
