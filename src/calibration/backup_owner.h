#pragma once

// Whose calibration a backup is: what the backup records of its router against what the router in
// hand says of itself. A restore of another router's calibration would give this router another
// unit's radio calibration, IMEI and MAC; so a backup goes back only into the router it names,
// or where nothing can tell, on the user's word.

#include <cstdint>
#include <optional>
#include <string>

#include "calibration/backup_folder.h"

namespace velto::calibration {

// What identifies a router, as far as it is known; an empty text or nothing: not known.
struct RouterIdentity {
  std::string imei;
  std::optional<std::uint32_t> esn;
  std::string mac;  // 12 hexadecimal digits
};

enum class Ownership {
  kSame,     // an identity both sides know agrees, and none disagrees
  kOther,    // the IMEI or the ESN disagrees
  kUnknown,  // nothing both sides know agrees or disagrees
};

struct OwnershipVerdict {
  Ownership ownership = Ownership::kUnknown;
  std::string evidence;  // what decided, in words ("IMEI 861234567890123 matches")
};

// The IMEI decides where both sides know it, else the ESN. A MAC that agrees is evidence of
// the same router; one that differs is not evidence of another (a failed flash can leave a
// router with a default address).
OwnershipVerdict JudgeOwnership(const RouterIdentity& backup, const RouterIdentity& router);

// What a checked backup folder says of its router: the manifest's IMEI and ESN, else the IMEI
// item among its NV records, and the MAC of "wifi_mac".
RouterIdentity IdentityOfBackup(const FolderCheck& check);

// "IMEI 861234567890123" or, without one, what else is known ("ESN 0x8A1B2C3D"), or "no identity".
std::string DescribeIdentity(const RouterIdentity& identity);

}  // namespace velto::calibration
