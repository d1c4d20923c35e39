// The repair operation: flash a router that cannot identify itself and restore its saved backup;
// a boot ROM that asks for an image first gets the boot images alone.
#include <algorithm>
#include <cctype>
#include <limits>

#include "commands/packet.h"
#include "engine/restore_steps.h"

namespace velto::engine {
namespace {

constexpr std::uint32_t kCombinedProgrammerWaitMs = 2000;
constexpr int kUrgentProgressBase = 3;

std::string FileNameOf(const std::string& path) {
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The part of an urgent entry's file name before its last dot; empty when it has no dot.
std::string UrgentFileStem(const std::string& path) {
  const std::string name = FileNameOf(path);
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

}  // namespace

std::int32_t CDownloadService::Operation_Repair(DownloadRequest& request) {
  const int c = request.channel;
  if (Session(c).InBootMode() == 0 && Session(c).InProgrammerMode() == 0 &&
      config().nv_option == 0) {
    Fail(c,
         {Cause::kState, "",
          "The router runs its firmware and no calibration is to be restored; "
          "a repair has nothing to do"},
         FailNotice::kTrace);
    return -1;
  }
  // The boot ROM's request for an image is a fact about a router waiting in its boot ROM. A probe
  // that finds the router running (after an emergency run wrote its boot images, say) leaves the
  // flag of the earlier probe behind; the full repair is what that router needs, or it would get
  // the boot images again and again and never its firmware and calibration.
  RouterSession& session = Session(c);
  if (session.InBootMode() == 0) session.SetSaharaImagePending(false);
  const bool image_pending = session.SaharaImagePending();
  BackupInfo info;
  if (!image_pending && config().nv_option != 0) {
    // The restore after the flash needs a saved backup: refuse now rather than flash a router
    // whose calibration cannot follow.
    if (request.do_backup != 0) {
      Fail(c,
           {Cause::kStorage, "",
            "A repair restores the calibration from a saved backup folder, and none was "
            "given; nothing was done"},
           FailNotice::kTrace);
      return -1;
    }
    if (!LoadRestoreInputs(*this, request, info)) return -1;
  }
  SendProgress(c, 0);

  if (image_pending) {
    SendKey(c, "ID_HINT_DOWNLOADARMPRG");
    if (config().sahara_programmer != 0) {
      if (!LoadProgrammerSahara(c)) {
        Fail(c, LinkFailure(c, "ID_ERROR_DOWNLOADARMPRG"));
        return -1;
      }
    } else {
      if (!LoadProgrammerDmss(c, false)) {
        Fail(c, LinkFailure(c, "ID_ERROR_DOWNLOADARMPRG"));
        return -1;
      }
      SendKey(c, "ID_HINT_JUMPTOARMPRG");
      SendProgress(c, 1);
      if (!StartProgrammerDmss(request)) {
        Fail(c, LinkFailure(c, "ID_ERROR_JUMPTOARMPRG"));
        return -1;
      }
    }
    SendKey(c, "ID_HINT_SENDSECURITYCODE");
    SendProgress(c, 2);
    if (!packet(c).StreamSecurityMode(config().trust_mode)) {
      Fail(c, LinkFailure(c, "ID_ERROR_SENDSECURITYCODE"));
      return -1;
    }
    SendKey(c, "ID_HINT_DOWNPARTITION");
    SendProgress(c, 3);
    if (!SendPartitionTable(c, OverwritesPartitionTable(c))) {
      Fail(c, LinkFailure(c, "ID_ERROR_DOWNPARTITION"));
      return -1;
    }
    if (!DownloadUrgentFiles(request)) {
      Fail(c, LinkFailure(c, "ID_ERROR_DOWNLOADARMPRG"));
      return -1;
    }
    SendKey(c, "ID_HINT_RESETSDP");
    if (!ResetMobileSDP(request)) {
      Fail(c, Failure{Cause::kGone, "ID_ERROR_RESETSDP", LinkReason(c)});
      return -1;
    }
    // Only the boot images are in: the full download is still to come.
    SendTrace(c,
              "The router's boot images are written and it has restarted; run the update "
              "again to write the rest of the firmware");
    return -1;
  }

  if (config().nv_option != 0) Session(c).KeepPartitionTable();
  SendProgress(c, 1);
  if (!FlashChannel(request)) return -1;
  Session(c).SetModeFlags(0, 0);
  SendKey(c, "ID_HINT_RESETSDP");
  if (!ResetMobileSDP(request)) {
    Fail(c, Failure{Cause::kGone, "ID_ERROR_RESETSDP", LinkReason(c)});
    return -1;
  }
  if (!CheckRestoreOwner(c, info.nv_file.parent_path())) return -1;
  if (!RestoreWithRetries(*this, request, info)) return -1;
  if (request.do_backup == 0) RemoveRestoredFolder(*this, request);
  SendProgress(c, 100);
  return 0;
}

bool CDownloadService::DownloadUrgentFiles(DownloadRequest& request) {
  const int c = request.channel;
  const auto& cfg = config();
  RouterSession& session = Session(c);
  for (const auto& entry : cfg.urgent_file_list) {
    const std::string stem = UrgentFileStem(entry.path);
    // The combined programmer image needs the router a moment longer before it is written.
    if (EqualsIgnoringCase(stem, "nandprgcombined")) clock().Pause(kCombinedProgrammerWaitMs);
    SendHint(c, KeyText("ID_HINT_DOWNSDPFILE") + stem);
    // The counter runs on across the repair's emergency rounds.
    std::uint64_t done = session.urgent_bytes();
    const bool written =
        WriteImageFile(entry, c, kUrgentProgressBase, done, cfg.total_image_bytes, false);
    session.set_urgent_bytes(
        std::min<std::uint64_t>(done, std::numeric_limits<std::uint32_t>::max()));
    if (!written) {
      SendTrace(c, stem + ":" + KeyText("ID_ERROR_DOWNSDPFILE"));
      return false;
    }
  }
  return true;
}

}  // namespace velto::engine
