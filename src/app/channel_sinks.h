#pragma once

// The engine's one notification sink when several routers are updated side by side: each
// notification goes to the sink of its channel, one at a time, so that the routers' threads
// never write into each other's lines.

#include <array>
#include <mutex>

#include "engine/download_service.h"
#include "engine/notify.h"

namespace velto::app {

// The sink the engine reports to while this lives; none after it.
class ScopedSink {
 public:
  ScopedSink(engine::CDownloadService& engine, engine::NotifySink* sink) : engine_(engine) {
    engine_.SetSink(sink);
  }
  ~ScopedSink() { engine_.SetSink(nullptr); }
  ScopedSink(const ScopedSink&) = delete;
  ScopedSink& operator=(const ScopedSink&) = delete;

 private:
  engine::CDownloadService& engine_;
};

class ChannelSinks final : public engine::NotifySink {
 public:
  // Set every sink before the routers' threads start; a channel without one is not shown.
  void Set(int channel, engine::NotifySink* sink) {
    std::lock_guard lock(mu_);
    if (channel >= 0 && channel < engine::kChannels) sinks_[channel] = sink;
  }
  void Notify(const engine::Notification& n) override {
    std::lock_guard lock(mu_);
    if (n.channel >= 0 && n.channel < engine::kChannels && sinks_[n.channel] != nullptr) {
      sinks_[n.channel]->Notify(n);
    }
  }

 private:
  std::mutex mu_;
  std::array<engine::NotifySink*, engine::kChannels> sinks_{};
};

}  // namespace velto::app
