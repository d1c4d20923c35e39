/*
 * Small helpers built on WaitBound: a user hint text with the wait rounded up to seconds, the test
 * for whether a channel follows the router, and two polls that watch a port leave or come back.
 */
#include "engine/router_waits.h"

#include "commands/packet.h"
#include "engine/download_service.h"
#include "host/port_finder.h"

namespace velto::engine {

std::string WaitText(const std::string& what, std::uint64_t scaled_ms) {
  // Rounds up: 25000 ms gives 25 s, 25001 ms gives 26 s.
  const std::uint64_t seconds = (scaled_ms + 999) / 1000;
  return "Waiting for the router " + what + " (up to " + std::to_string(seconds) + " s)...";
}

bool FollowsRouter(CDownloadService& engine, int channel) {
  return engine.port_finder(channel) != nullptr &&
         engine.packet(channel).link_timing() == link::LinkTiming::kFast;
}

void AnnounceWait(CDownloadService& engine, int channel, const std::string& what,
                  std::uint64_t scaled_ms) {
  engine.SendKeyedHint(channel, kWaitKey, WaitText(what, scaled_ms));
}

bool WaitUntilPortGone(CDownloadService& engine, int channel, int port, const WaitBound& bound) {
  host::PortFinder* finder = engine.port_finder(channel);
  CPacket& link = engine.packet(channel);
  // Without a finder only the open handle's DeviceGone can end the wait early.
  return bound.Until(
      [&] { return link.DeviceGone() || (finder != nullptr && finder->IsRouterPortGone(port)); });
}

bool WaitForRouterPort(CDownloadService& engine, int channel, int& port, const WaitBound& bound) {
  host::PortFinder* finder = engine.port_finder(channel);
  // No finder means nothing to search with: false at once, without waiting out the bound.
  if (finder == nullptr) return false;
  return bound.Until([&] {
    int found = 0;
    if (!finder->FindDiagOrDownloadPort(found)) return false;
    port = found;
    return true;
  });
}

}  // namespace velto::engine
