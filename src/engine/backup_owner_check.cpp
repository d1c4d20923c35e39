// Whose backup goes into which router: the router's own identity read over DIAG, judged against
// what the backup records, under the front end's policy.
#include <algorithm>
#include <vector>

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
  if (!cal::HasIdentity(backup)) return std::nullopt;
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

bool CDownloadService::CheckRestoreOwner(int channel, const std::filesystem::path& folder) {
  if (folder.empty()) return true;  // nothing of the calibration is restored
  const bool need_mac = config().nv_option == 2 && config().ufi_device != 0;
  const auto check = cal::CheckBackupFolder(folder, config(), BackupSlot(channel), need_mac);
  const cal::RouterIdentity backup = cal::IdentityOfBackup(check);
  if (!cal::HasIdentity(backup)) return true;
  const cal::OwnershipVerdict verdict = cal::JudgeOwnership(backup, ReadRouterIdentity(channel));
  if (verdict.ownership != cal::Ownership::kOther || restore_policy_.other_router) {
    SendTrace(channel, "Before the restore: " + verdict.evidence);
    return true;
  }
  Fail(channel,
       {Cause::kIdentity, "ID_ERROR_RESTORENV",
        "The router that came back after the flash is not the one this calibration belongs to: " +
            verdict.evidence + ". Nothing of it was written"},
       FailNotice::kTrace);
  return false;
}

bool CDownloadService::CalibrationPresent(int channel, const cal::FolderCheck& check) {
  // Items a router keeps through a flash say nothing of its calibration.
  const std::vector<std::uint16_t> held = cal::CalibrationItems(check);
  if (held.empty()) return false;
  constexpr std::size_t kSample = 8;
  const std::size_t step = std::max<std::size_t>(1, held.size() / kSample);
  CPacket& link = packet(channel);
  const auto present = [&link](std::uint16_t item) {
    NvData data{};
    std::uint16_t status = 0xFFFF;
    // A read the router refuses, or one that gets no answer, is no sign of the calibration.
    return link.ReadNvItem(item, data, status) && status == 0;
  };
  for (std::size_t i = 0; i < held.size(); i += step) {
    if (!present(held[i])) return false;
  }
  // A restore writes the items in the copy's order: the last one there says a restore that was
  // cut off did not stop short of it.
  return present(held.back());
}

}  // namespace velto::engine
