// The fixed DIAG sequences around a download: special download mode, autorun, offline mode and a
// reset before it; the reverse after it. Every attempt is traced in the steps' own words.
#include <algorithm>
#include <array>

#include "commands/channel_service.h"
#include "commands/maker_codec.h"
#include "commands/packet.h"
#include "engine/download_service.h"
#include "engine/reconnect.h"
#include "engine/router_waits.h"
#include "engine/step_text.h"
#include "host/port_finder.h"

namespace velto::engine {
namespace {

constexpr int kAttempts = 3;
constexpr std::uint32_t kAttemptWaitMs = 1000;
constexpr std::uint32_t kRetryStartWaitMs = 5000;
constexpr std::uint32_t kRetryPassWaitMs = 500;
constexpr std::uint32_t kRetryAttemptWaitMs = 2000;
constexpr int kRetryPasses = 10;
constexpr std::uint32_t kResetWaitMs = 5000;

// Tries `attempt` up to three times with a trace for each; `wait_ms` after each failure (0:
// none). A null `success` traces only the failures.
template <typename Attempt>
bool ThreeTries(CDownloadService& e, int c, const char* success, const char* failure,
                std::uint32_t wait_ms, Attempt attempt) {
  for (int n = 1; n <= kAttempts; ++n) {
    if (attempt()) {
      if (success != nullptr) e.SendTrace(c, StepText(success, n));
      return true;
    }
    if (failure != nullptr) {
      e.SendTrace(c, StepText(failure, n, e.channels().GetLastErrorText(c).c_str()));
    }
    if (wait_ms > 0) e.clock().Pause(wait_ms);
  }
  return false;
}

}  // namespace

std::int32_t CDownloadService::BeforeDownload(DownloadRequest request) {
  const int c = request.channel;
  Session(c).ClearFailure();
  CPacket& pkt = packet(c);
  auto fail = [&](const std::string& what) {
    Fail(c, {LinkCause(c), "", what + ": " + LinkReason(c)}, FailNotice::kTrace);
    return -1;
  };

  SendTrace(c, "Enter BeforeDownload:FuncEnableDLMode Function");
  const bool dl_mode_on = ThreeTries(*this, c, "BeforeDownload: %d FuncEnableDLMode:success",
                                     "BeforeDownload: %d FuncEnableDLMode:%s", 0,
                                     [&] { return pkt.SetSpecialDLMode(true); });
  SendProgress(c, 1);

  if (!dl_mode_on) {
    SendTrace(c, "Retry BeforeDownload:FuncEnableDLMode Function");
    clock().Pause(kRetryStartWaitMs);
    for (int pass = 0; pass < kRetryPasses; ++pass) {
      if (port_finder(c) != nullptr && port_finder(c)->IsDiagPortGone(request.port)) {
        clock().Pause(kRetryPassWaitMs);
        continue;
      }
      for (int i = 0; i < 3; ++i) OpenChannelPort(c, request.port);
      SoftwareVersions versions;
      if (!pkt.GetSoftwareVersions(versions)) {
        SendTrace(c, StepText("Retry BeforeDownload:FuncEnableDLMode %d InitPort:Com%d fail", pass,
                              request.port));
        return fail(
            StepText("The router did not answer on Com%d while it was asked again to "
                     "enter its special download mode",
                     request.port));
      }
      SendTrace(c, StepText("Retry BeforeDownload:FuncEnableDLMode %d InitPort:Com%d success", pass,
                            request.port));
      channels().RunChannelOperation(kOpGetDiagStatus, c);
      clock().Pause(kRetryPassWaitMs);
    }
    if (!ThreeTries(*this, c, "Retry BeforeDownload: %d FuncEnableDLMode:success",
                    "Retry BeforeDownload: %d FuncEnableDLMode:%s", kRetryAttemptWaitMs,
                    [&] { return pkt.SetSpecialDLMode(true); })) {
      return fail("The router would not enter its special download mode");
    }
  }
  SendProgress(c, 2);

  SendTrace(c, "Enter FuncEnableAutoRun Function");
  if (!ThreeTries(*this, c, "%d FuncEnableAutoRun:success", "%d FuncEnableAutoRun:%s",
                  kAttemptWaitMs, [&] { return pkt.AutoRunAction(false); })) {
    return fail("The router would not turn its autorun off");
  }
  SendProgress(c, 3);

  SendTrace(c, "Enter BeforeDownload:DL_EnterOfflineMode Function");
  if (!ThreeTries(*this, c, "BeforeDownload: %d DL_EnterOfflineMode:success",
                  "BeforeDownload: %d DL_EnterOfflineMode:%s", kAttemptWaitMs,
                  [&] { return channels().RunChannelOperation(kOpPutPhoneOffline, c) == 0; })) {
    return fail("The router would not go offline");
  }
  SendProgress(c, 4);

  SendTrace(c, "Enter BeforeDownload:ResetMobileDMP Function");
  if (!ThreeTries(*this, c, "BeforeDownload: %d ResetMobileDMP:success",
                  "BeforeDownload: %d ResetMobileDMP:%s", kAttemptWaitMs,
                  [&] { return ResetMobileDMP(c); })) {
    return fail("The router would not reset");
  }
  // The reset takes the router off USB; the handle opened before it is dead even when the port
  // number comes back the same. Every later step talks to the router on a port opened after it
  // came back.
  int port = request.port;
  if (!ReconnectAfterReset(*this, c, port)) {
    const std::string why = StepText(
        "BeforeDownload: the router did not come back after its reset (Com%d)", request.port);
    Fail(c, {Cause::kGone, "", why}, FailNotice::kTrace);
    return -1;
  }
  SendProgress(c, 5);
  return 0;
}

std::int32_t CDownloadService::AfterDownload(DownloadRequest request) {
  const int c = request.channel;
  Session(c).ClearFailure();
  CPacket& pkt = packet(c);
  auto fail = [&](const std::string& what) {
    Fail(c, {LinkCause(c), "", what + ": " + LinkReason(c)}, FailNotice::kTrace);
    return -1;
  };

  SendTrace(c, "Enter AfterDownload:FuncEnableDLMode Function");
  if (!ThreeTries(*this, c, "AfterDownload: %d FuncEnableDLMode:success",
                  "AfterDownload: %d FuncEnableDLMode:%s", kAttemptWaitMs,
                  [&] { return pkt.SetSpecialDLMode(false); })) {
    return fail("The router would not leave its special download mode");
  }

  if (!ThreeTries(*this, c, nullptr, nullptr, kAttemptWaitMs,
                  [&] { return pkt.AutoRunAction(true); })) {
    return fail("The router would not turn its autorun back on");
  }

  if (!SendCd18Command(c)) {
    clock().Pause(kAttemptWaitMs);
    SendCd18Command(c);
  }

  SendTrace(c, "Enter AfterDownload:ResetMobileDMP Function");
  if (!ThreeTries(*this, c, "AfterDownload: %d ResetMobileDMP:success",
                  "AfterDownload: %d ResetMobileDMP:%s", kAttemptWaitMs,
                  [&] { return ResetMobileDMP(c); })) {
    return fail("The router would not reset");
  }
  return 0;
}

bool CDownloadService::ResetMobileDMP(int channel) {
  channels().RunChannelOperation(kOpPutPhoneOffline, channel);
  const bool reset = channels().RunChannelOperation(kOpResetPhone, channel) == 0;
  // The wait is the router going. Following it, the wait ends once its port has left USB; a reset
  // that was not accepted leaves the port in place, so the wait runs out as it always did.
  const int port = Session(channel).open_port();
  const std::uint32_t wait_ms = clock().Scaled(kResetWaitMs);
  if (reset) AnnounceWait(*this, channel, "to restart", wait_ms);
  if (port != 0 && FollowsRouter(*this, channel)) {
    WaitUntilPortGone(*this, channel, port, WaitBound(clock(), wait_ms));
  } else {
    clock().Pause(kResetWaitMs);
  }
  return reset;
}

bool CDownloadService::SendCd18Command(int channel) {
  const auto request = maker::BuildHeaderOnly(maker::kCd18);
  const auto accepted = maker::BuildHeaderByte(maker::kCd18, 0x00);
  std::array<std::uint8_t, 5> reply{};
  std::size_t length = reply.size();
  if (channels().RawTransfer(channel, request, reply, length) != 0) return false;
  // A reply that did not decode leaves the raw count in `length` and proves nothing.
  return length == 0 && std::equal(reply.begin(), reply.end(), accepted.begin(), accepted.end());
}

}  // namespace velto::engine
