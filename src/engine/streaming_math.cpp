/*
 * Implements the arithmetic the image writers share: a running sum of little-endian words that can
 * be fed in pieces, the progress spans and step intervals the chunk and block writers report with,
 * and the pipelined writer's list of writes in flight. BlockChecksum keeps an unfinished word
 * across Add calls, so value() can be read after any piece. The progress helpers chain:
 * FileProgress yields a span that BlockProgress, ChunksPerPoint and MdmSteps then divide.
 * WritesInFlight moves skipped addresses to a capped resend list and sets a flag once that cap is
 * reached, rather than growing past it.
 */
#include "engine/streaming_math.h"

#include <algorithm>
#include <limits>

namespace velto::engine {
namespace {

// Bytes in one write of the 32 MiB block writer; a block's write count is its size over this,
// rounded up, so 33554432 bytes give 256 writes.
constexpr std::uint64_t kMdmWrite = 131072;
// A part with no points never steps, so this value only keeps the writer's modulo from dividing by
// zero.
constexpr std::uint64_t kMdmIdleEvery = 200;

// Saturates at INT_MAX, so a huge count gives the largest progress value instead of a wrapped
// negative one.
int ClampToInt(std::uint64_t v) {
  return static_cast<int>(std::min<std::uint64_t>(v, std::numeric_limits<int>::max()));
}

}  // namespace

// Three phases: bytes that finish a word an earlier call began, whole words, then up to three
// leftover bytes kept for the next call. Example: pieces of 3 and 5 bytes; the first leaves
// partial_bytes_ at 3, the second finishes that word with one byte and adds one whole word.
void BlockChecksum::Add(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  // Finish a word the previous piece began.
  while (partial_bytes_ != 0 && i < bytes.size()) {
    partial_ |= static_cast<std::uint32_t>(bytes[i++]) << (8 * partial_bytes_);
    if (++partial_bytes_ == 4) {
      sum_ += partial_;
      partial_ = 0;
      partial_bytes_ = 0;
    }
  }
  for (; i + 4 <= bytes.size(); i += 4) {
    sum_ += static_cast<std::uint32_t>(bytes[i]) | static_cast<std::uint32_t>(bytes[i + 1]) << 8 |
            static_cast<std::uint32_t>(bytes[i + 2]) << 16 |
            static_cast<std::uint32_t>(bytes[i + 3]) << 24;
  }
  for (; i < bytes.size(); ++i) {
    // At most three bytes reach this loop, so partial_bytes_ stays below 4.
    partial_ |= static_cast<std::uint32_t>(bytes[i]) << (8 * partial_bytes_++);
  }
}

std::uint32_t BlockChecksum::value() const {
  // The unfinished word counts as if padded with zero high bytes; it is added here but not
  // cleared, so Add can still complete it.
  return sum_ + partial_;
}

std::uint32_t ChecksumOf(std::span<const std::uint8_t> block) {
  BlockChecksum sum;
  sum.Add(block);
  return sum.value();
}

std::uint64_t ProgressUnit(std::uint64_t total, std::uint64_t divisor) {
  // Example: total 1000 and divisor 100 give 10; total 50 gives 0, raised to 1; divisor 0 makes
  // the whole total a single unit.
  return std::max<std::uint64_t>(1, divisor == 0 ? total : total / divisor);
}

ProgressSpan FileProgress(int base, std::uint64_t bytes_done, std::uint64_t total,
                          std::uint64_t entry_size, std::uint64_t divisor, bool round_up) {
  const std::uint64_t unit = ProgressUnit(total, divisor);
  ProgressSpan span;
  // A negative base counts as 0. Example: unit 10, 250 bytes done, base 5 give start 30.
  span.start = ClampToInt(bytes_done / unit + static_cast<std::uint64_t>(std::max(base, 0)));
  // Rounding up gives an entry of 25 bytes with unit 10 three points instead of two.
  const std::uint64_t points = round_up ? (entry_size + unit - 1) / unit : entry_size / unit;
  span.end = ClampToInt(static_cast<std::uint64_t>(span.start) + points);
  return span;
}

int BlockProgress(const ProgressSpan& span, std::uint64_t i, std::uint64_t n) {
  // With no blocks the span counts as already finished.
  if (n == 0) return span.end;
  // A reversed span has width 0, so every block then reports start.
  const auto width = static_cast<std::uint64_t>(std::max(span.end - span.start, 0));
  // Multiplying before dividing keeps the fraction: start 10, width 20, i 1, n 4 give 15.
  return span.start + ClampToInt(width * i / n);
}

std::uint64_t ChunksPerPoint(std::uint64_t file_length, const ProgressSpan& span) {
  const int points = span.end - span.start;
  // No points of its own: 0 tells the writer never to step.
  if (points <= 0) return 0;
  // A file of fewer chunks than points still steps, one point per chunk at most.
  return std::max<std::uint64_t>(1, (file_length / 1024) / static_cast<std::uint64_t>(points));
}

// Example: 10 points over a 32 MiB block give send 3 and ack 7; its 256 writes then step every 86
// sends and every 37 acknowledgements.
MdmBlockSteps MdmSteps(int block_points, std::uint64_t block_bytes) {
  MdmBlockSteps s;
  const int points = std::max(block_points, 0);
  // Integer division rounds the 30 % down, so the acknowledgement part takes the remainder.
  s.send_points = points * 30 / 100;
  s.ack_points = points - s.send_points;
  const std::uint64_t units = (block_bytes + kMdmWrite - 1) / kMdmWrite;
  const auto every = [units](int part) -> std::uint64_t {
    if (part <= 0) return kMdmIdleEvery;
    const auto p = static_cast<std::uint64_t>(part);
    return std::max<std::uint64_t>(1, (units + p - 1) / p);
  };
  s.send_every = every(s.send_points);
  s.ack_every = every(s.ack_points);
  return s;
}

void WritesInFlight::ToResend(std::uint32_t address) {
  // Once the cap is reached further addresses are dropped; overflowed_ is never cleared.
  if (resend_.size() < resend_limit_) {
    resend_.push_back(address);
  } else {
    overflowed_ = true;
  }
}

void WritesInFlight::Acknowledged(std::uint32_t address) {
  // Only the first matching address counts.
  const auto it = std::find(outstanding_.begin(), outstanding_.end(), address);
  if (it == outstanding_.end()) return;
  // Example: outstanding 0, 1024, 2048 and an ack for 2048 send 0 and 1024 to resend and remove
  // all three.
  for (auto older = outstanding_.begin(); older != it; ++older) ToResend(*older);
  outstanding_.erase(outstanding_.begin(), it + 1);
}

void WritesInFlight::GiveUpOutstanding() {
  for (const std::uint32_t address : outstanding_) ToResend(address);
  // Leaves nothing outstanding, so a later acknowledgement finds no match.
  outstanding_.clear();
}

}  // namespace velto::engine
