#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velto::link {

// The HDLC-like framing every framed protocol of the router shares: payload, CRC low byte first,
// 0x7E and 0x7D escaped as 7D 5E and 7D 5D, a closing 0x7E, and a leading 0x7E only for the
// boot-loader and streaming protocols.
inline constexpr std::uint8_t kFlag = 0x7E;
inline constexpr std::uint8_t kEscape = 0x7D;
inline constexpr std::uint8_t kEscapeXor = 0x20;

// The largest frame a payload of n bytes can become.
constexpr std::size_t MaxFrameSize(std::size_t payload) {
  return 2 * (payload + 2) + 2;
}

// Writes the frame of payload into out; returns its length, or nothing when out is too small.
std::optional<std::size_t> EncodeFrameInto(std::span<const std::uint8_t> payload, bool leading_flag,
                                           std::span<std::uint8_t> out);
std::vector<std::uint8_t> EncodeFrame(std::span<const std::uint8_t> payload, bool leading_flag);

// Removes escapes: 0x7D is dropped and the byte after it XORed with 0x20. out must hold at least
// in.size() bytes (unescaping never grows). Returns the unescaped length.
std::size_t Unescape(std::span<const std::uint8_t> in, std::span<std::uint8_t> out);

enum class UnframeError { kNone, kNoEndFlag, kBadCrc };

struct UnframeResult {
  UnframeError error = UnframeError::kNone;
  std::size_t length = 0;  // payload plus the two CRC bytes, at the start of the buffer
};

// Unframes one reply of `count` bytes held at the start of buf, in place. In flagged mode (boot
// loader, streaming) a missing leading flag is supplied, so buf must have room for count + 1.
// Surplus closing flags are dropped; the frame must end in a flag and carry a good CRC.
UnframeResult UnframeReply(std::span<std::uint8_t> buf, std::size_t count, bool flagged);

}  // namespace velto::link
