/*
 * Brings a channel back to a router that a reset took off USB. A bounded poll first waits for the
 * old port or handle to go. A search lambda then finds a port, reopens the channel on it and asks
 * for versions. Under the fast timing that lambda is polled against one deadline; otherwise it is
 * tried at fixed intervals.
 */
#include "engine/reconnect.h"

#include "commands/channel_service.h"
#include "commands/packet.h"
#include "engine/download_service.h"
#include "engine/router_waits.h"
#include "engine/step_text.h"
#include "host/port_finder.h"

namespace velto::engine {
namespace {

constexpr int kLeaveChecks = 20;
constexpr std::uint32_t kLeaveCheckMs = 250;
constexpr int kSearches = 120;
constexpr std::uint32_t kSearchWaitMs = 500;

}  // namespace

bool ReconnectAfterReset(CDownloadService& engine, int channel, int& port) {
  host::PortFinder* finder = engine.port_finder(channel);
  // The router has left once its port is gone or the old handle no longer answers.
  for (int i = 0; i < kLeaveChecks; ++i) {
    if (finder != nullptr && finder->IsDiagPortGone(port)) break;
    if (engine.channels().RunChannelOperation(kOpGetDiagStatus, channel) != 0) break;
    // At most 20 checks 250 ms apart, about 5 s; the search starts after them even if the router
    // never seemed to leave.
    engine.clock().Pause(kLeaveCheckMs);
  }
  auto back = [&] {
    // Starts from the old number, so without a finder the old port is simply reopened; `port`
    // changes only on success.
    int found = port;
    if (finder != nullptr && !finder->FindDiagOrDownloadPort(found)) return false;
    SoftwareVersions versions;
    if (!engine.OpenChannelPort(channel, found) ||
        !engine.packet(channel).GetSoftwareVersions(versions)) {
      return false;
    }
    engine.SendTrace(channel, StepText("Router back after its reset on Com%d", found));
    port = found;
    return true;
  };
  const platform::Clock& clock = engine.clock();
  if (FollowsRouter(engine, channel)) {
    // Looked for often, for as long as the searches below would have lasted.
    const std::uint64_t window = std::uint64_t{kSearches} * clock.Scaled(kSearchWaitMs);
    AnnounceWait(engine, channel, "to come back", window);
    return WaitBound(clock, window).Until(back);
  }
  for (int i = 0; i < kSearches; ++i) {
    if (back()) return true;
    clock.Pause(kSearchWaitMs);
  }
  return false;
}

}  // namespace velto::engine
