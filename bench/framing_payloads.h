#pragma once

// The payloads the framing benchmarks encode and decode: 1 KiB of random bytes (a firmware
// block) and 1 KiB of flag bytes (the worst case: every byte escaped).

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velto::bench {

inline constexpr std::size_t kPayloadSize = 1024;

inline std::vector<std::uint8_t> FramingPayload(const std::string& kind) {
  std::vector<std::uint8_t> payload(kPayloadSize, 0x7E);
  if (kind == "random") {
    std::mt19937 rng(20261216);
    for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
  }
  return payload;
}

}  // namespace velto::bench
