#pragma once

// The arithmetic of image streaming as pure functions: block checksums, the progress values a
// writer sends, and the bookkeeping of the pipelined writer's writes in flight. No port, no file.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace velto::engine {

// The checksum the programmer checks a raw block against: the sum modulo 2^32 of the block as
// little-endian 32-bit words, a last partial word padded with zero high bytes. Fed in pieces of
// any size (as the block is read), it gives the same value as over the whole block at once.
class BlockChecksum {
 public:
  void Add(std::span<const std::uint8_t> bytes);
  std::uint32_t value() const;

 private:
  std::uint32_t sum_ = 0;
  std::uint32_t partial_ = 0;  // bytes of an unfinished word, low byte first
  unsigned partial_bytes_ = 0;
};

std::uint32_t ChecksumOf(std::span<const std::uint8_t> block);

// The bytes of one progress point: total / divisor, but never 0. A package smaller than the
// divisor would otherwise divide by zero.
std::uint64_t ProgressUnit(std::uint64_t total, std::uint64_t divisor);

// A file's share of the progress bar: it starts where the bytes written before it end and spans
// its listed size in units (rounded up for the 32 MiB block writer).
struct ProgressSpan {
  int start = 0;
  int end = 0;
};
ProgressSpan FileProgress(int base, std::uint64_t bytes_done, std::uint64_t total,
                          std::uint64_t entry_size, std::uint64_t divisor, bool round_up = false);

// The value after block i of n is done: start + (end - start) * i / n.
int BlockProgress(const ProgressSpan& span, std::uint64_t i, std::uint64_t n);

// The 1 KiB writer steps one point every this many chunks; 0 means it sends no point in between
// (a file with no points of its own).
std::uint64_t ChunksPerPoint(std::uint64_t file_length, const ProgressSpan& span);

// The 32 MiB block writer: of a block's points, 30 % step while it is sent, the rest while its
// acknowledgements arrive; one point per `k` 128 KiB writes (or acknowledgements), where k is the
// block's 128 KiB units over that part's points, rounded up, and 200 when the part has none.
struct MdmBlockSteps {
  int send_points = 0;
  int ack_points = 0;
  std::uint64_t send_every = 0;
  std::uint64_t ack_every = 0;
};
MdmBlockSteps MdmSteps(int block_points, std::uint64_t block_bytes);

// The pipelined writer's outstanding writes: at most `limit` in flight, in order of sending.
// An acknowledgement for address A retires A and every older write; the older ones were not
// acknowledged, so they go to the resend list. The list keeps at most `resend_limit` addresses;
// more means the line is too poor to finish (overflowed()).
class WritesInFlight {
 public:
  WritesInFlight(std::size_t limit, std::size_t resend_limit)
      : limit_(limit), resend_limit_(resend_limit) {}

  void Sent(std::uint32_t address) { outstanding_.push_back(address); }
  bool Full() const { return outstanding_.size() >= limit_; }
  std::size_t outstanding() const { return outstanding_.size(); }
  // An address the router acknowledged; one not outstanding (a repeat) changes nothing.
  void Acknowledged(std::uint32_t address);
  // Every write still outstanding goes to the resend list (the line went quiet).
  void GiveUpOutstanding();

  const std::vector<std::uint32_t>& resend() const { return resend_; }
  bool overflowed() const { return overflowed_; }

 private:
  void ToResend(std::uint32_t address);

  std::size_t limit_;
  std::size_t resend_limit_;
  std::deque<std::uint32_t> outstanding_;
  std::vector<std::uint32_t> resend_;
  bool overflowed_ = false;
};

}  // namespace velto::engine
