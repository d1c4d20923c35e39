#pragma once

// Follows a framed reply as its bytes arrive, read by read, and says how far it has come: whether
// a whole frame with a good CRC is there, and whether a frame has begun that has not closed yet.
// A reply whose frame has begun is owed the rest of it, however long the line pauses in between.

#include <cstdint>
#include <span>

#include "link/deframer.h"

namespace velto::link {

class ReplyProgress {
 public:
  // The bytes of the next read, in the order they came.
  void Feed(std::span<const std::uint8_t> bytes);
  // A whole frame with a good CRC has arrived.
  bool framed() const { return framed_; }
  // Part of a frame is held: bytes after its opening flag (or, without one, after the last
  // closing flag) and no closing flag yet.
  bool partial() const { return !deframer_.idle(); }
  // A frame has begun and not closed: part of one is held, or the last byte was a flag that
  // opened a frame (a leading flag) rather than closing one.
  bool open() const { return partial() || opening_flag_; }

 private:
  Deframer deframer_;
  bool framed_ = false;
  bool opening_flag_ = false;
};

}  // namespace velto::link
