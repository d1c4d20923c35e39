#include "link/deframer.h"

#include <algorithm>
#include <cstring>

#include "link/crc16.h"
#include "link/special_bytes.h"

namespace velto::link {

using detail::kEscapeByte;
using detail::kFlagByte;
using detail::PlainRun;

namespace {
constexpr std::uint8_t kEscapeXor = 0x20;
}  // namespace

void Deframer::Reset() {
  size_ = 0;
  escaped_ = false;
  overflow_ = false;
  bad_escape_ = false;
}

Frame Deframer::Close() {
  Frame frame{std::span<const std::uint8_t>(buf_.data(), size_), FrameStatus::kGood};
  if (overflow_) {
    frame.status = FrameStatus::kTooLong;
  } else if (bad_escape_ || escaped_ || size_ < 2 || !FrameCrcOk(frame.bytes)) {
    frame.status = FrameStatus::kBadCrc;
  }
  size_ = 0;
  escaped_ = false;
  overflow_ = false;
  bad_escape_ = false;
  return frame;
}

std::optional<Frame> Deframer::Next(std::span<const std::uint8_t> chunk, std::size_t& consumed) {
  const std::uint8_t* const begin = chunk.data();
  const std::uint8_t* p = begin;
  const std::uint8_t* const end = begin + chunk.size();
  while (p < end) {
    if (escaped_) {
      if (*p == kFlagByte) {
        // An escape right before a flag: the frame ends broken, never waits for more.
        bad_escape_ = true;
        escaped_ = false;
        continue;
      }
      escaped_ = false;
      if (size_ < kCapacity) {
        buf_[size_++] = static_cast<std::uint8_t>(*p ^ kEscapeXor);
      } else {
        overflow_ = true;
      }
      ++p;
      continue;
    }
    const std::size_t run = PlainRun(p, static_cast<std::size_t>(end - p));
    if (run != 0) {
      const std::size_t room = kCapacity - size_;
      const std::size_t take = std::min(run, room);
      std::memcpy(buf_.data() + size_, p, take);
      size_ += take;
      if (take < run) overflow_ = true;
      p += run;
      continue;
    }
    // Pairs of escape and escaped byte, the usual shape of a run of special bytes.
    while (p + 1 < end && p[0] == kEscapeByte && p[1] != kFlagByte && size_ < kCapacity) {
      buf_[size_++] = static_cast<std::uint8_t>(p[1] ^ kEscapeXor);
      p += 2;
    }
    if (p == end) break;
    if (*p == kEscapeByte) {
      escaped_ = true;
      ++p;
      continue;
    }
    if (*p != kFlagByte) continue;  // a plain byte after the pairs: the next run takes it
    ++p;
    if (idle() && !bad_escape_) continue;  // an empty frame: only a separator
    consumed = static_cast<std::size_t>(p - begin);
    return Close();
  }
  consumed = chunk.size();
  return std::nullopt;
}

ReplyScan ScanReply(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out) {
  Deframer deframer;
  ReplyScan scan;
  while (!bytes.empty()) {
    std::size_t used = 0;
    const auto frame = deframer.Next(bytes, used);
    bytes = bytes.subspan(used);
    if (!frame) break;
    if (frame->good()) {
      scan.length = std::min(frame->bytes.size(), out.size());
      std::copy_n(frame->bytes.begin(), scan.length, out.begin());
      scan.status = FrameStatus::kGood;
      return scan;
    }
    if (!scan.status) scan.status = frame->status;
  }
  return scan;
}

}  // namespace velto::link
