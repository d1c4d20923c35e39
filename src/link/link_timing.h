#pragma once

#include <optional>
#include <string_view>

namespace velto::link {

// When a reply counts as complete. kFast: as soon as a whole frame with a good CRC has arrived; a
// frame that has begun is waited for until its closing flag or the command's deadline, however
// the line pauses inside it, and only bytes that leave no frame begun settle by the polled rule
// (a Sahara packet likewise waits for the length its header gives). kLiteral: always by the
// polled rule, the queued byte count holding still across a short sleep, for a router that
// misbehaves with the faster one. Attempts, time-outs, bytes on the wire and failure texts are
// the same.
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
