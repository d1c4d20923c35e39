#pragma once

// Whose calibration a backup is: what the backup records of its router against what the router in
// hand says of itself. A restore of another router's calibration would give this router another
// unit's radio calibration, IMEI and MAC; so a backup goes back only into the router it names,
// or where nothing can tell, on the user's word.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calibration/backup_folder.h"
#include "calibration/backup_format.h"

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

// The IMEI NV records hold: that of the IMEI records (NV 550, read without error) when it is a real
// one (digits, not all zeros) and every such record agrees; empty otherwise (none, or records of
// two routers mixed, which are neither's alone).
std::string ImeiOfRecords(const std::vector<NvBackupRecord>& records);

// The identity items (ESN, IMEI, barcode) and the factory-test flag: a router keeps them through
// a flash, and they are no part of its calibration.
bool KeptThroughFlash(std::uint16_t item);

// The NV items of a checked backup that are the router's calibration: those read without error,
// less the items KeptThroughFlash.
std::vector<std::uint16_t> CalibrationItems(const FolderCheck& check);

// What a backup's own calibration says of its router: the IMEI record (NV 550), the ESN record
// (NV 0) and the MAC of "wifi_mac". Nothing of the manifest, which only labels the folder.
RouterIdentity IdentityOfContent(const FolderCheck& check);

// A backup that holds nothing of its router's own: no IMEI record, none of its calibration items
// and no item file (a router whose calibration an earlier flash took, or replies that were not
// its own).
bool HoldsNoCalibration(const FolderCheck& check);

// Whose a checked backup folder is: what its content says, and the manifest's IMEI or ESN only
// where the content holds none (a backup whose lists keep no such item).
RouterIdentity IdentityOfBackup(const FolderCheck& check);

// Where the manifest names another router than the calibration it describes (its IMEI or ESN
// against the records'), why, in a sentence: such a folder is damaged. Nothing when they agree.
std::optional<std::string> LabelContradiction(const FolderCheck& check);

// Whether anything identifies the router: a real IMEI or ESN, or a real WiFi MAC.
bool HasIdentity(const RouterIdentity& identity);

// "IMEI 861234567890123" or, without one, what else is known ("ESN 0x8A1B2C3D"), or "no identity".
std::string DescribeIdentity(const RouterIdentity& identity);

}  // namespace velto::calibration
