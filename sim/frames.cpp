/*
 * Turns line bytes into frames and back. Deframer gathers unescaped bytes until a flag, then
 * EndFrame checks the frame, hands it to the frame sink or reports a violation, and resets for the
 * next frame. Feed stops after each flag so the caller may change how it reads. BuildFrame appends
 * the CRC low byte first, escapes the bytes and closes with a flag, while ToHex and FromHex
 * convert bytes to and from text.
 */
#include "sim/frames.h"

#include <cstdio>

#include "link/crc16.h"

namespace velto::sim {
namespace {
constexpr std::uint8_t kFlag = 0x7E;
constexpr std::uint8_t kEsc = 0x7D;
}  // namespace

void Deframer::Reset() {
  buf_.clear();
  wire_ = 0;
  escaped_ = overflow_ = bad_escape_ = false;
}

void Deframer::EndFrame() {
  // Adds one for the closing flag, which wire_ has not counted.
  const std::size_t wire = wire_ + 1;
  if (escaped_) bad_escape_ = true;
  if (overflow_) {
    on_violation_("frame longer than " + std::to_string(kMaxFrame) + " bytes dropped");
  } else if (bad_escape_) {
    on_violation_("bad escaping in a frame of " + std::to_string(wire) + " bytes");
  } else if (buf_.size() < 3) {
    if (!buf_.empty()) on_violation_("frame too short for a CRC (" + ToHex(buf_) + ")");
  } else {
    ReceivedFrame f;
    f.crc_ok = link::FrameCrcOk(buf_);
    f.payload.assign(buf_.begin(), buf_.end() - 2);
    f.wire_bytes = wire;
    on_frame_(f);
  }
  Reset();
}

std::size_t Deframer::Feed(std::span<const std::uint8_t> bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::uint8_t b = bytes[i];
    if (b == kFlag) {
      EndFrame();
      return i + 1;
    }
    ++wire_;
    if (overflow_) continue;
    if (escaped_) {
      escaped_ = false;
      // Undoes the escape, so 7D 5E gives 7E.
      b ^= 0x20;
      // Only the flag and the escape byte itself are ever escaped.
      if (b != kFlag && b != kEsc) bad_escape_ = true;
    } else if (b == kEsc) {
      escaped_ = true;
      continue;
    }
    // Once the limit is hit the frame is discarded, but wire_ keeps counting until a flag ends it.
    if (buf_.size() >= kMaxFrame) {
      overflow_ = true;
      buf_.clear();
      continue;
    }
    buf_.push_back(b);
  }
  return bytes.size();
}

Bytes BuildFrame(std::span<const std::uint8_t> payload, bool leading_flag, bool bad_crc) {
  std::uint16_t crc = link::FrameCrc(payload);
  if (bad_crc) crc = static_cast<std::uint16_t>(~crc);
  Bytes raw(payload.begin(), payload.end());
  raw.push_back(static_cast<std::uint8_t>(crc));
  raw.push_back(static_cast<std::uint8_t>(crc >> 8));
  Bytes out;
  // In the worst case every byte is escaped, plus two flags.
  out.reserve(raw.size() * 2 + 2);
  if (leading_flag) out.push_back(kFlag);
  for (std::uint8_t b : raw) {
    if (b == kFlag || b == kEsc) {
      out.push_back(kEsc);
      out.push_back(static_cast<std::uint8_t>(b ^ 0x20));
    } else {
      out.push_back(b);
    }
  }
  out.push_back(kFlag);
  return out;
}

std::string ToHex(std::span<const std::uint8_t> b, std::size_t limit) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  const std::size_t n = b.size() < limit ? b.size() : limit;
  s.reserve(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) s.push_back(' ');
    s.push_back(digits[b[i] >> 4]);
    s.push_back(digits[b[i] & 0xF]);
  }
  if (n < b.size()) s += " ...";
  return s;
}

// Separators are allowed only between bytes, so "AB:CD" parses but "A:B" and an odd digit count
// give nothing; empty text gives no bytes.
std::optional<Bytes> FromHex(const std::string& text) {
  Bytes out;
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c == ' ' || c == ':' || c == '-') {
      if (hi >= 0) return std::nullopt;
      continue;
    } else
      return std::nullopt;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  if (hi >= 0) return std::nullopt;
  return out;
}

}  // namespace velto::sim
