#pragma once

#include <cstdint>

namespace velto::platform {

// Monotonic milliseconds and sleeping, with the time scale applied to fixed waits and time-outs.
// Polling intervals are protocol mechanics and use Sleep() unscaled; fixed waits use Pause() and
// time-outs go through Scaled(). A scaled time-out never drops below kMinScaledMs: a router cannot
// answer faster than the poll that waits for it. NowMs() and Sleep() may be replaced (a clock
// that moves only when told, for logic that needs nothing but time).
class Clock {
 public:
  static constexpr std::uint32_t kMinScaledMs = 50;

  explicit Clock(double scale = 1.0);
  Clock(const Clock&) = default;
  Clock& operator=(const Clock&) = default;
  virtual ~Clock() = default;

  // Reads VELTO_TIME_SCALE (a positive number; anything else means 1).
  static Clock FromEnvironment();

  double scale() const { return scale_; }
  virtual std::uint64_t NowMs() const;
  virtual void Sleep(std::uint32_t ms) const;                // unscaled: polling intervals
  void Pause(std::uint32_t ms) const { Sleep(Scaled(ms)); }  // scaled: fixed waits
  std::uint32_t Scaled(std::uint32_t ms) const;

 private:
  double scale_;
};

// Parses a time scale text; returns 1 for anything that is not a finite positive number.
double ParseTimeScale(const char* text);

}  // namespace velto::platform
