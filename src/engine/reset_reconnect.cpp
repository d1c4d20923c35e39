// Reset and reconnect: after the last image the flash programmer resets the router, which boots
// its new firmware and comes back on USB, possibly under another port number. Find it, reopen
// its port and check that the new firmware answers.
#include "commands/channel_service.h"
#include "commands/packet.h"
#include "engine/download_service.h"
#include "engine/router_waits.h"
#include "host/port_finder.h"

namespace velto::engine {
namespace {

constexpr std::uint32_t kBootWaitMs = 25000;   // the new firmware boots before any search
constexpr int kSearches = 102;                 // the first search and 101 retries
constexpr std::uint32_t kSearchRetryMs = 500;  // about 50 s of searching at scale 1
constexpr std::uint32_t kSettleMs = 1000;      // the port is found before it is ready to open
constexpr int kOpenAttempts = 3;

}  // namespace

bool CDownloadService::ResetMobileSDP(DownloadRequest& request) {
  const int channel = request.channel;
  // The programmer's answer to the reset does not matter: the router goes either way.
  channels_->RunChannelOperation(kOpStreamReset, channel);
  // The fixed wait and the search after it: how long the new firmware has to come back.
  const std::uint64_t window =
      clock_.Scaled(kBootWaitMs) + std::uint64_t{kSearches - 1} * clock_.Scaled(kSearchRetryMs);
  AnnounceWait(*this, channel, "to restart", window);
  const bool follow = FollowsRouter(*this, channel);

  bool found = false;
  if (follow) {
    // The programmer's port is no sign of the new firmware: the search begins once it has gone,
    // or once the fixed wait would have ended.
    const WaitBound whole(clock_, window);
    WaitUntilPortGone(*this, channel, request.port, WaitBound(clock_, clock_.Scaled(kBootWaitMs)));
    int port = 0;
    if (WaitForRouterPort(*this, channel, port, whole)) {
      request.port = port;
      found = true;
    }
  } else {
    clock_.Pause(kBootWaitMs);
    for (int search = 0; search < kSearches; ++search) {
      if (search > 0) clock_.Pause(kSearchRetryMs);
      int port = 0;
      if (port_finder(channel) != nullptr && port_finder(channel)->FindDiagOrDownloadPort(port)) {
        request.port = port;
        found = true;
        break;
      }
    }
  }
  if (!found) return false;

  // The settle is for the port to become ready to open: following the router, it ends as soon as
  // the port opens.
  bool opened = false;
  if (follow) {
    opened = WaitBound(clock_, clock_.Scaled(kSettleMs)).Until([&] {
      return OpenChannelPort(channel, request.port);
    });
  } else {
    clock_.Pause(kSettleMs);
  }
  for (int attempt = 0; attempt < kOpenAttempts && !opened; ++attempt) {
    opened = OpenChannelPort(channel, request.port);
  }
  SoftwareVersions versions;
  CPacket* link = channels_->find_packet(channel);
  const bool answered = link != nullptr && link->GetSoftwareVersions(versions);
  // The line names slot 0 whatever the channel: log readers look for it as it is.
  const std::string line = "ResetMobileSDP 0 InitPort:Com" + std::to_string(request.port) +
                           (answered ? " success" : " fail");
  SendTrace(channel, line);
  if (!answered) channels_->RunChannelOperation(kOpGetDiagStatus, channel);
  return answered;
}

}  // namespace velto::engine
