// Reset and reconnect: after the last image the flash programmer resets the router, which boots
// its new firmware and comes back on USB, possibly under another port number. Find it, reopen
// its port and check that the new firmware answers.
#include "commands/channel_service.h"
#include "commands/packet.h"
#include "engine/download_service.h"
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
  clock_.Pause(kBootWaitMs);

  bool found = false;
  for (int search = 0; search < kSearches; ++search) {
    if (search > 0) clock_.Pause(kSearchRetryMs);
    int port = 0;
    if (port_finder_ != nullptr && port_finder_->FindDiagOrDownloadPort(port)) {
      request.port = port;
      found = true;
      break;
    }
  }
  if (!found) return false;
  clock_.Pause(kSettleMs);

  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    if (OpenChannelPort(channel, request.port)) break;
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
