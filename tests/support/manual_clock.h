#pragma once

// A clock that stands still until the test moves it, or until the code under test sleeps on it:
// logic that needs only time runs its waits at once, and the test reads exactly how long they were.

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace velto::testing {

class ManualClock : public platform::Clock {
 public:
  explicit ManualClock(double scale = 1.0) : Clock(scale) {}

  std::uint64_t NowMs() const override { return now_; }
  // Sleeping moves the clock on by the time asked for, and returns at once.
  void Sleep(std::uint32_t ms) const override {
    now_ += ms;
    slept_ += ms;
  }
  void Advance(std::uint64_t ms) { now_ += ms; }
  // The milliseconds slept on this clock so far.
  std::uint64_t slept() const { return slept_; }

 private:
  // Starts well away from zero, as a monotonic clock does.
  mutable std::atomic<std::uint64_t> now_{1'000'000};
  mutable std::atomic<std::uint64_t> slept_{0};
};

}  // namespace velto::testing
