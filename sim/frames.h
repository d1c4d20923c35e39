#pragma once

// The router's side of the HDLC-like framing: a byte-at-a-time deframer that recovers after
// garbage, and the frame builder for replies (with an optional deliberately wrong CRC).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "sim/bytes.h"

namespace velto::sim {

struct ReceivedFrame {
  Bytes payload;  // CRC removed
  bool crc_ok = false;
  std::size_t wire_bytes = 0;  // bytes on the line, closing flag included
};

class Deframer {
 public:
  // Frames above this many unescaped bytes are dropped as a protocol violation.
  static constexpr std::size_t kMaxFrame = 4096;

  using FrameSink = std::function<void(const ReceivedFrame&)>;
  using ViolationSink = std::function<void(const std::string&)>;

  Deframer(FrameSink on_frame, ViolationSink on_violation)
      : on_frame_(std::move(on_frame)), on_violation_(std::move(on_violation)) {}

  // Takes bytes up to and including the next flag (a frame may end there and the caller may
  // have to switch to raw bytes after it); returns the count taken.
  std::size_t Feed(std::span<const std::uint8_t> bytes);
  void Reset();
  // True while a frame has begun but not ended.
  bool InFrame() const { return !buf_.empty() || escaped_; }

 private:
  void EndFrame();

  FrameSink on_frame_;
  ViolationSink on_violation_;
  Bytes buf_;
  std::size_t wire_ = 0;
  bool escaped_ = false;
  bool overflow_ = false;
  bool bad_escape_ = false;
};

// A frame as the router sends it. DIAG replies carry no leading flag; boot-loader and streaming
// replies do. bad_crc sends the complement of the right check sequence.
Bytes BuildFrame(std::span<const std::uint8_t> payload, bool leading_flag, bool bad_crc = false);

}  // namespace velto::sim
