#pragma once

#include <optional>
#include <string_view>

namespace velto::link {

// When a reply counts as complete. kFast: as soon as a whole frame with a good CRC has arrived
// (bytes that never form a frame still settle by the polled rule). kLiteral: always by the polled
// rule, the queued byte count holding still across a short sleep, for a router that misbehaves
// with the faster one. Attempts, time-outs, bytes on the wire and failure texts are the same.
enum class LinkTiming { kFast, kLiteral };

inline std::optional<LinkTiming> ParseLinkTiming(std::string_view text) {
  if (text == "fast") return LinkTiming::kFast;
  if (text == "literal") return LinkTiming::kLiteral;
  return std::nullopt;
}

inline const char* LinkTimingName(LinkTiming timing) {
  return timing == LinkTiming::kFast ? "fast" : "literal";
}

}  // namespace velto::link
