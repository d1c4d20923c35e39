// The fixed DIAG sequences around a download: special download mode, autorun, offline mode and a
// reset before it; the reverse after it. Every attempt is traced in the steps' own words.
#include <array>

#include "commands/channel_service.h"
#include "commands/packet.h"
#include "engine/download_service.h"
#include "engine/reconnect.h"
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

}  // namespace

std::int32_t CDownloadService::BeforeDownload(DownloadRequest request) {
  const int c = request.channel;
  CPacket& pkt = packet(c);
  auto error_text = [&] { return channels().GetLastErrorText(c); };

  // Tries `attempt` up to three times with its traces; `wait_ms` after each failure (0: none).
  auto three_tries = [&](const char* success, const char* failure, std::uint32_t wait_ms,
                         auto attempt) {
    for (int n = 1; n <= kAttempts; ++n) {
      if (attempt()) {
        SendTrace(c, StepText(success, n));
        return true;
      }
      SendTrace(c, StepText(failure, n, error_text().c_str()));
      if (wait_ms > 0) clock().Pause(wait_ms);
    }
    return false;
  };

  SendTrace(c, "Enter BeforeDownload:FuncEnableDLMode Function");
  const bool dl_mode_on = three_tries("BeforeDownload: %d FuncEnableDLMode:success",
                                      "BeforeDownload: %d FuncEnableDLMode:%s", 0,
                                      [&] { return pkt.SetSpecialDLMode(true); });
  SendProgress(c, 1);

  if (!dl_mode_on) {
    SendTrace(c, "Retry BeforeDownload:FuncEnableDLMode Function");
    clock().Pause(kRetryStartWaitMs);
    for (int pass = 0; pass < kRetryPasses; ++pass) {
      if (port_finder() != nullptr && port_finder()->IsDiagPortGone(request.port)) {
        clock().Pause(kRetryPassWaitMs);
        continue;
      }
      for (int i = 0; i < 3; ++i) OpenChannelPort(c, request.port);
      SoftwareVersions versions;
      if (!pkt.GetSoftwareVersions(versions)) {
        SendTrace(c, StepText("Retry BeforeDownload:FuncEnableDLMode %d InitPort:Com%d fail", pass,
                              request.port));
        return 1;
      }
      SendTrace(c, StepText("Retry BeforeDownload:FuncEnableDLMode %d InitPort:Com%d success", pass,
                            request.port));
      channels().RunChannelOperation(kOpGetDiagStatus, c);
      clock().Pause(kRetryPassWaitMs);
    }
    if (!three_tries("Retry BeforeDownload: %d FuncEnableDLMode:success",
                     "Retry BeforeDownload: %d FuncEnableDLMode:%s", kRetryAttemptWaitMs,
                     [&] { return pkt.SetSpecialDLMode(true); })) {
      return 1;
    }
  }
  SendProgress(c, 2);

  SendTrace(c, "Enter FuncEnableAutoRun Function");
  if (!three_tries("%d FuncEnableAutoRun:success", "%d FuncEnableAutoRun:%s", kAttemptWaitMs,
                   [&] { return pkt.AutoRunAction(false); })) {
    return 1;
  }
  SendProgress(c, 3);

  SendTrace(c, "Enter BeforeDownload:DL_EnterOfflineMode Function");
  if (!three_tries("BeforeDownload: %d DL_EnterOfflineMode:success",
                   "BeforeDownload: %d DL_EnterOfflineMode:%s", kAttemptWaitMs,
                   [&] { return channels().RunChannelOperation(kOpPutPhoneOffline, c) == 0; })) {
    return 1;
  }
  SendProgress(c, 4);

  SendTrace(c, "Enter BeforeDownload:ResetMobileDMP Function");
  if (!three_tries("BeforeDownload: %d ResetMobileDMP:success",
                   "BeforeDownload: %d ResetMobileDMP:%s", kAttemptWaitMs,
                   [&] { return ResetMobileDMP(c) == 0; })) {
    return 1;
  }
  // The reset takes the router off USB; the handle opened before it is dead even when the port
  // number comes back the same. Every later step talks to the router on a port opened after it
  // came back.
  int port = request.port;
  if (!ReconnectAfterReset(*this, c, port)) {
    SendTrace(c, StepText("BeforeDownload: the router did not come back after its reset (Com%d)",
                          request.port));
    return 1;
  }
  SendProgress(c, 5);
  return 0;
}

std::int32_t CDownloadService::AfterDownload(DownloadRequest request) {
  const int c = request.channel;
  CPacket& pkt = packet(c);
  auto error_text = [&] { return channels().GetLastErrorText(c); };

  SendTrace(c, "Enter AfterDownload:FuncEnableDLMode Function");
  bool done = false;
  for (int n = 1; n <= kAttempts && !done; ++n) {
    done = pkt.SetSpecialDLMode(false);
    if (done) {
      SendTrace(c, StepText("AfterDownload: %d FuncEnableDLMode:success", n));
    } else {
      SendTrace(c, StepText("AfterDownload: %d FuncEnableDLMode:%s", n, error_text().c_str()));
      clock().Pause(kAttemptWaitMs);
    }
  }
  if (!done) return 1;

  done = false;
  for (int n = 1; n <= kAttempts && !done; ++n) {
    done = pkt.AutoRunAction(true);
    if (!done) clock().Pause(kAttemptWaitMs);
  }
  if (!done) return 1;

  if (!SendCd18Command(c)) {
    clock().Pause(kAttemptWaitMs);
    SendCd18Command(c);
  }

  SendTrace(c, "Enter AfterDownload:ResetMobileDMP Function");
  done = false;
  for (int n = 1; n <= kAttempts && !done; ++n) {
    done = ResetMobileDMP(c) == 0;
    if (done) {
      SendTrace(c, StepText("AfterDownload: %d ResetMobileDMP:success", n));
    } else {
      SendTrace(c, StepText("AfterDownload: %d ResetMobileDMP:%s", n, error_text().c_str()));
      clock().Pause(kAttemptWaitMs);
    }
  }
  return done ? 0 : 1;
}

std::int32_t CDownloadService::ResetMobileDMP(int channel) {
  channels().RunChannelOperation(kOpPutPhoneOffline, channel);
  const bool reset = channels().RunChannelOperation(kOpResetPhone, channel) == 0;
  clock().Pause(kResetWaitMs);
  return reset ? 0 : -1;
}

bool CDownloadService::SendCd18Command(int channel) {
  static constexpr std::array<std::uint8_t, 4> kRequest = {0x4B, 0xCD, 0x18, 0x00};
  static constexpr std::array<std::uint8_t, 5> kAccepted = {0x4B, 0xCD, 0x18, 0x00, 0x00};
  std::array<std::uint8_t, 5> reply{};
  std::size_t length = reply.size();
  if (channels().RawTransfer(channel, kRequest, reply, length) != 0) return false;
  // A reply that did not decode leaves the raw count in `length` and proves nothing.
  return length == 0 && reply == kAccepted;
}

}  // namespace velto::engine
