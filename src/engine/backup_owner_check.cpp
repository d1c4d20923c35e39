// Whose backup goes into which router: the router's own identity read over DIAG, judged against
// what the backup records, under the front end's policy.
#include "calibration/backup_owner.h"
#include "commands/packet.h"
#include "engine/download_service.h"

namespace velto::engine {

namespace cal = calibration;

cal::RouterIdentity CDownloadService::ReadRouterIdentity(int channel) {
  cal::RouterIdentity id;
  // A boot loader or a flash programmer answers none of these.
  if (Session(channel).InBootMode() != 0 || Session(channel).InProgrammerMode() != 0) return id;
  CPacket& link = packet(channel);
  std::string imei;
  if (link.ReadImei(imei)) id.imei = imei;
  std::uint32_t esn = 0;
  if (link.GetEsn(esn)) id.esn = esn;
  std::string mac;
  if (config().nv_option == 2 && config().ufi_device != 0 &&
      link.ReadMac(static_cast<std::uint32_t>(config().mac_command_selector), mac)) {
    id.mac = mac;
  }
  return id;
}

std::optional<std::string> CDownloadService::BackupOwnerRefusal(int channel,
                                                                const cal::FolderCheck& check,
                                                                std::string& note) {
  note.clear();
  const cal::RouterIdentity backup = cal::IdentityOfBackup(check);
  // A backup that records no identity of its own (another tool's folder) cannot be judged.
  if (cal::DescribeIdentity(backup) == "no identity") return std::nullopt;
  const cal::OwnershipVerdict verdict = cal::JudgeOwnership(backup, ReadRouterIdentity(channel));
  switch (verdict.ownership) {
    case cal::Ownership::kSame:
      note = "The backup is this router's: " + verdict.evidence;
      return std::nullopt;
    case cal::Ownership::kOther:
      if (restore_policy_.other_router) {
        note = "Restoring another router's backup as asked: " + verdict.evidence;
        return std::nullopt;
      }
      return "The backup belongs to another router: " + verdict.evidence +
             ". Nothing was written (restoring it anyway needs --force)";
    case cal::Ownership::kUnknown:
      if (restore_policy_.unidentified_router) {
        note = "The router cannot tell who it is (" + verdict.evidence + "); the backup of " +
               cal::DescribeIdentity(backup) + " is written into it as the one saved for it";
        return std::nullopt;
      }
      return "The router cannot tell who it is (" + verdict.evidence + "), so the backup of " +
             cal::DescribeIdentity(backup) +
             " may not be its own. Nothing was written (restoring it anyway needs --force)";
  }
  return "The backup's owner could not be judged";
}

bool CDownloadService::CheckBackupOwner(int channel, const cal::FolderCheck& check) {
  std::string note;
  if (const auto refusal = BackupOwnerRefusal(channel, check, note)) {
    Fail(channel, {Cause::kIdentity, "ID_ERROR_RESTORENV", *refusal}, FailNotice::kTrace);
    return false;
  }
  if (!note.empty()) SendTrace(channel, note);
  return true;
}

}  // namespace velto::engine
