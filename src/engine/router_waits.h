#pragma once

// Waiting for what the router does rather than for the clock. Under the fast link timing a fixed
// wait that stands for something the host can see (the router's port leaving USB, a port coming
// back, the router answering) ends as soon as that is seen, and gives up exactly when the fixed
// wait and the retries after it would have run out. The literal timing sleeps every wait whole.

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/clock.h"

namespace velto::engine {

class CDownloadService;

// The key of the hint that tells the user what the tool waits for and for how long at most.
inline constexpr const char* kWaitKey = "ID_HINT_WAITROUTER";

// How often a watched port is looked at: a poll interval, so not scaled.
inline constexpr std::uint32_t kPortPollMs = 20;

// The moment a wait runs out, fixed when it begins.
class WaitBound {
 public:
  WaitBound(const platform::Clock& clock, std::uint64_t scaled_ms)
      : clock_(clock), deadline_(clock.NowMs() + scaled_ms) {}

  std::uint64_t left() const {
    const std::uint64_t now = clock_.NowMs();
    return now >= deadline_ ? 0 : deadline_ - now;
  }
  bool passed() const { return left() == 0; }

  // Asks `seen` until it answers true or the bound has passed, the last time at the bound; every
  // `poll_ms` in between. True when the event was seen.
  template <typename Event>
  bool Until(Event seen, std::uint32_t poll_ms = kPortPollMs) const {
    for (;;) {
      if (seen()) return true;
      const std::uint64_t rest = left();
      if (rest == 0) return false;
      clock_.Sleep(static_cast<std::uint32_t>(std::min<std::uint64_t>(rest, poll_ms)));
    }
  }

 private:
  const platform::Clock& clock_;
  std::uint64_t deadline_;
};

// The user's line for a wait of at most `scaled_ms`: "Waiting for the router to restart (up to
// 25 s)...", whole seconds rounded up.
std::string WaitText(const std::string& what, std::uint64_t scaled_ms);

// True when the channel's waits follow the router: the fast link timing, and a port finder to
// watch it with.
bool FollowsRouter(CDownloadService& engine, int channel);

// Tells the user what the tool waits for (`what`: "to restart") and for how long at most.
void AnnounceWait(CDownloadService& engine, int channel, const std::string& what,
                  std::uint64_t scaled_ms);

// Watches until no diagnostic or download port numbered `port` is present, or the channel's open
// handle reports its device gone; at most until the bound. True when the router was seen leaving.
bool WaitUntilPortGone(CDownloadService& engine, int channel, int port, const WaitBound& bound);

// Searches for a present diagnostic or download port of the channel's router until one is found
// (its number into `port`) or the bound has passed.
bool WaitForRouterPort(CDownloadService& engine, int channel, int& port, const WaitBound& bound);

}  // namespace velto::engine
