#include "link/hdlc.h"

#include <algorithm>
#include <array>

#include "link/crc16.h"

namespace velto::link {
namespace {

bool NeedsEscape(std::uint8_t b) {
  return b == kFlag || b == kEscape;
}

class Writer {
 public:
  explicit Writer(std::span<std::uint8_t> out) : out_(out) {}
  void Put(std::uint8_t b) {
    if (pos_ < out_.size()) out_[pos_] = b;
    ++pos_;
  }
  void PutEscaped(std::uint8_t b) {
    if (NeedsEscape(b)) {
      Put(kEscape);
      Put(static_cast<std::uint8_t>(b ^ kEscapeXor));
    } else {
      Put(b);
    }
  }
  bool fits() const { return pos_ <= out_.size(); }
  std::size_t size() const { return pos_; }

 private:
  std::span<std::uint8_t> out_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<std::size_t> EncodeFrameInto(std::span<const std::uint8_t> payload, bool leading_flag,
                                           std::span<std::uint8_t> out) {
  const std::uint16_t crc = FrameCrc(payload);
  Writer w(out);
  if (leading_flag) w.Put(kFlag);
  for (const std::uint8_t b : payload) w.PutEscaped(b);
  w.PutEscaped(static_cast<std::uint8_t>(crc & 0xFF));
  w.PutEscaped(static_cast<std::uint8_t>(crc >> 8));
  w.Put(kFlag);
  if (!w.fits()) return std::nullopt;
  return w.size();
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

void ForEachFrame(std::span<const std::uint8_t> bytes,
                  const std::function<void(std::span<const std::uint8_t>, bool crc_ok)>& on_frame) {
  std::vector<std::uint8_t> scratch(bytes.size());
  // A read that does not start with a flag is treated as if one came before it.
  bool open = bytes.empty() || bytes[0] != kFlag;
  std::size_t frame_start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != kFlag) continue;
    if (!open) {
      open = true;
      frame_start = i + 1;
      continue;
    }
    open = false;
    // Two flags in a row carry nothing to interpret; a sender may put a flag before each frame.
    if (i == frame_start) continue;
    const std::size_t n = Unescape(bytes.subspan(frame_start, i - frame_start), scratch);
    const std::span<const std::uint8_t> frame(scratch.data(), n);
    on_frame(frame, FrameCrcOk(frame));
  }
}

}  // namespace velto::link
