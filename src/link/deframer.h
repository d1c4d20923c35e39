#pragma once

// The receiving half of the framing as one resumable state machine: it is fed the bytes of each
// read as they come and hands out every frame once its closing flag has arrived, however the
// reads cut the line. A partial frame, and an escape byte waiting for its partner, are kept
// between calls.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace velto::link {

enum class FrameStatus {
  kGood,     // the register over payload and CRC ends where it must
  kBadCrc,   // a wrong check sequence, a frame too short to hold one, or an escape before a flag
  kTooLong,  // more unescaped bytes than the receive buffer holds; the surplus was not kept
};

struct Frame {
  std::span<const std::uint8_t> bytes;  // unescaped payload and CRC; valid until the next call
  FrameStatus status = FrameStatus::kGood;
  bool good() const { return status == FrameStatus::kGood; }
  // The payload without its two CRC bytes (empty unless the frame is good).
  std::span<const std::uint8_t> payload() const {
    return good() ? bytes.first(bytes.size() - 2) : std::span<const std::uint8_t>{};
  }
};

// Every byte before the first flag belongs to a frame, so a reply with or without a leading flag
// reads the same way; a flag that ends an empty frame (a leading flag, surplus flags between
// frames) is only a separator and opens the next frame.
class Deframer {
 public:
  // The most unescaped bytes one frame may hold: a reply fills at most the 1024-byte receive
  // buffer.
  static constexpr std::size_t kCapacity = 1024;

  // Takes bytes of `chunk` up to and including the flag that closes the next non-empty frame and
  // returns that frame; `consumed` says how many bytes were taken (all of them when no frame
  // closed, the rest being kept as a partial frame).
  std::optional<Frame> Next(std::span<const std::uint8_t> chunk, std::size_t& consumed);
  // Forgets any partial frame.
  void Reset();
  // True when no partial frame is held (nothing since the last flag).
  bool idle() const { return size_ == 0 && !escaped_ && !overflow_; }

 private:
  Frame Close();

  std::array<std::uint8_t, kCapacity> buf_;  // only the first size_ bytes are meaningful
  std::size_t size_ = 0;
  bool escaped_ = false;   // the last byte fed was an escape
  bool overflow_ = false;  // bytes were dropped for want of room
  bool bad_escape_ = false;
};

// What the first frame of a whole reply says: the first good frame if any, otherwise the status
// of the first frame that closed, otherwise nothing (no closing flag at all).
struct ReplyScan {
  std::optional<FrameStatus> status;  // of the chosen frame; nothing when no frame closed
  std::size_t length = 0;             // payload plus CRC copied to `out` (good frames only)
};
// Scans a whole reply for its frame and copies the first good one into out (which must hold
// Deframer::kCapacity bytes).
ReplyScan ScanReply(std::span<const std::uint8_t> bytes, std::span<std::uint8_t> out);

}  // namespace velto::link
