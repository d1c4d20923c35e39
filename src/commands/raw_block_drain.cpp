#include <algorithm>
#include <vector>

#include "commands/packet.h"

namespace velto {

namespace {

// More than the largest block and its checksum a checksummed transfer announces (128 KiB and
// 4): every such chunk ends at least one block of a programmer that waits for them.
constexpr std::size_t kChunkBytes = 132 * 1024;
constexpr std::uint32_t kAnswerMs = 1000;
// A block's result: the report code, then zero (refused) or one (accepted).
constexpr std::uint8_t kRefused[] = {0x29, 0x00, 0x00, 0x00, 0x00};
constexpr std::uint8_t kAccepted[] = {0x29, 0x00, 0x01, 0x00, 0x00};

bool Holds(std::span<const std::uint8_t> got, std::span<const std::uint8_t> what) {
  return std::search(got.begin(), got.end(), what.begin(), what.end()) != got.end();
}

}  // namespace

bool CPacket::DrainRawBlocks(std::uint64_t max_bytes) {
  PurgePort();
  const std::vector<std::uint8_t> zeros(kChunkBytes, 0);
  // What one chunk was answered with: anything at all, an accepted block, a refused one.
  struct Answer {
    bool any = false;
    bool accepted = false;
    bool refused = false;
  };
  const auto answers = [&] {
    Answer a;
    while (WaitForInput(static_cast<std::uint32_t>(clock().Scaled(kAnswerMs))) &&
           ReadPending() > 0) {
      a.any = true;
      a.accepted = a.accepted || Holds(received(), kAccepted);
      a.refused = a.refused || Holds(received(), kRefused);
    }
    return a;
  };
  bool drained = false;
  int refusals = 0;  // chunks in a row whose blocks were only refused
  for (std::uint64_t sent = 0; sent < max_bytes;) {
    if (WriteRaw(zeros) != zeros.size()) break;
    sent += zeros.size();
    const Answer a = answers();
    // A chunk that gets no answer went to a router that no longer waits for a block: the image
    // has ended (or it never waited), and the rest of the zeros are one frame without an end.
    if (!a.any) {
      drained = sent > zeros.size();
      break;
    }
    // The first block holds the requests that came before the zeros, and is refused; a
    // programmer that refuses blocks of zeros as well is checking them some other way.
    refusals = a.refused && !a.accepted ? refusals + 1 : 0;
    if (refusals > 1) break;
  }
  const std::uint8_t flag[] = {0x7E};
  WriteRaw(flag);
  answers();
  PurgePort();
  return drained;
}

}  // namespace velto
