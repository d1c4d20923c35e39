#include "platform/clock.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace velto::platform {

double ParseTimeScale(const char* text) {
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0) return 1.0;
  return value;
}

Clock::Clock(double scale) : scale_(scale > 0.0 && std::isfinite(scale) ? scale : 1.0) {}

Clock Clock::FromEnvironment() {
  return Clock(ParseTimeScale(std::getenv("VELTO_TIME_SCALE")));
}

std::uint64_t Clock::NowMs() const {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

void Clock::Sleep(std::uint32_t ms) const {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::uint32_t Clock::Scaled(std::uint32_t ms) const {
  if (scale_ == 1.0) return ms;
  const double scaled = std::round(static_cast<double>(ms) * scale_);
  const double floor = ms < kMinScaledMs ? static_cast<double>(ms) : kMinScaledMs;
  const double result = scaled < floor ? floor : scaled;
  return result > 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(result);
}

}  // namespace velto::platform
