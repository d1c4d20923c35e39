#include "link/hdlc.h"

#include <algorithm>
#include <cstring>

#include "link/crc16.h"
#include "link/special_bytes.h"

namespace velto::link {
namespace {

using detail::IsSpecial;
using detail::PlainRun;

// The escaped size of bytes (each special byte takes two).
std::size_t EscapedSize(std::span<const std::uint8_t> bytes) {
  std::size_t n = bytes.size();
  for (const std::uint8_t b : bytes) n += IsSpecial(b) ? 1 : 0;
  return n;
}

// Escapes [p, end) into o, which must have room; returns the end of what was written.
std::uint8_t* EscapeInto(const std::uint8_t* p, const std::uint8_t* end, std::uint8_t* o) {
  while (p < end) {
    const std::size_t run = PlainRun(p, static_cast<std::size_t>(end - p));
    std::memcpy(o, p, run);
    o += run;
    p += run;
    while (p < end && IsSpecial(*p)) {
      o[0] = kEscape;
      o[1] = static_cast<std::uint8_t>(*p ^ kEscapeXor);
      o += 2;
      ++p;
    }
  }
  return o;
}

}  // namespace

std::optional<std::size_t> EncodeFrameInto(std::span<const std::uint8_t> payload, bool leading_flag,
                                           std::span<std::uint8_t> out) {
  const std::uint16_t crc = FrameCrc(payload);
  const std::uint8_t crc_bytes[2] = {static_cast<std::uint8_t>(crc & 0xFF),
                                     static_cast<std::uint8_t>(crc >> 8)};
  const std::size_t flags = leading_flag ? 2 : 1;
  // Room for the worst case needs no counting; a smaller buffer is checked exactly first.
  if (out.size() < MaxFrameSize(payload.size()) &&
      out.size() < EscapedSize(payload) + EscapedSize(crc_bytes) + flags) {
    return std::nullopt;
  }
  std::uint8_t* o = out.data();
  if (leading_flag) *o++ = kFlag;
  o = EscapeInto(payload.data(), payload.data() + payload.size(), o);
  o = EscapeInto(crc_bytes, crc_bytes + 2, o);
  *o++ = kFlag;
  return static_cast<std::size_t>(o - out.data());
}

std::vector<std::uint8_t> EncodeFrame(std::span<const std::uint8_t> payload, bool leading_flag) {
  std::vector<std::uint8_t> frame(MaxFrameSize(payload.size()));
  const auto n = EncodeFrameInto(payload, leading_flag, frame);
  frame.resize(n.value_or(0));
  return frame;
}

std::size_t Unescape(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < in.size() && n < out.size(); ++i) {
    if (in[i] == kEscape) {
      if (++i == in.size()) break;  // an escape with nothing after it is dropped
      out[n++] = static_cast<std::uint8_t>(in[i] ^ kEscapeXor);
    } else {
      out[n++] = in[i];
    }
  }
  return n;
}

UnframeResult UnframeReply(std::span<std::uint8_t> buf, std::size_t count, bool flagged) {
  if (buf.empty()) return {UnframeError::kNoEndFlag, 0};  // nowhere to put a supplied flag
  count = std::min(count, buf.size());
  std::size_t start = 0;
  if (flagged) {
    if (count == 0 || buf[0] != kFlag) {
      if (count == buf.size()) --count;  // no room to shift: the last byte cannot be kept
      std::copy_backward(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(count),
                         buf.begin() + static_cast<std::ptrdiff_t>(count) + 1);
      buf[0] = kFlag;
      ++count;
    }
    start = 1;
  }
  while (count >= 2 && buf[count - 2] == kFlag && count - 2 >= start) --count;
  // Unescaping in place is safe: the write position never passes the read position.
  const std::size_t n = Unescape(buf.subspan(start, count - start), buf.subspan(0, count - start));
  if (n == 0 || buf[n - 1] != kFlag) return {UnframeError::kNoEndFlag, 0};
  const std::size_t length = n - 1;
  if (length == 0 || !FrameCrcOk(buf.first(length))) return {UnframeError::kBadCrc, 0};
  return {UnframeError::kNone, length};
}

}  // namespace velto::link
