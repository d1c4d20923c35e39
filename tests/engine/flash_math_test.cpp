// The arithmetic of image streaming: block checksums, progress values and the pipelined writer's
// bookkeeping, checked against values worked out by hand.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "engine/programmer_image.h"
#include "engine/streaming_math.h"

namespace velto::engine {
namespace {

// Each case's sum reads the block four bytes at a time as little-endian words and pads a short
// tail with zeros, so 01 02 03 counts as 0x00030201, and 0xFFFFFFFF + 2 wraps to 1.
TEST(FlashBlockChecksum, SumsLittleEndianWordsWithAZeroPaddedTail) {
  struct Case {
    std::vector<std::uint8_t> block;
    std::uint32_t sum;
  };
  const Case cases[] = {
      {{}, 0},
      {{0x7F}, 0x7F},  // the 1-byte last block of a 131073-byte file
      {{0x01, 0x02, 0x03}, 0x030201},
      {{0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00}, 3},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0x00}, 1},  // wraps modulo 2^32
      {{0x11, 0x22, 0x33, 0x44, 0x55}, 0x44332211u + 0x55},
  };
  for (const Case& c : cases) EXPECT_EQ(ChecksumOf(c.block), c.sum);
}

// Piece sizes of 1, 3 and 5 split words across calls to Add, so the running sum has to carry a
// partial word from one piece into the next to match the sum of the whole block.
TEST(FlashBlockChecksum, PiecesOfAnySizeGiveTheWholeBlocksSum) {
  std::vector<std::uint8_t> block(131073);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 3);
  const std::uint32_t whole = ChecksumOf(block);
  for (std::size_t piece : {1u, 3u, 5u, 1024u, 4097u}) {
    BlockChecksum sum;
    for (std::size_t at = 0; at < block.size(); at += piece) {
      // The min clips the last piece: with pieces of 4097, 31 whole pieces cover 127007 bytes and
      // the last takes the remaining 4066.
      sum.Add(std::span(block).subspan(at, std::min(piece, block.size() - at)));
    }
    EXPECT_EQ(sum.value(), whole) << "pieces of " << piece;
  }
}

TEST(FlashProgress, FileSharesOfASmallListByHand) {
  // Total 70 000 bytes: a unit of 1000. Files of 3500, 10 000 and 56 500 bytes.
  std::uint64_t done = 0;
  const std::uint64_t sizes[] = {3500, 10000, 56500};
  const int starts[] = {21, 24, 34};
  const int ends[] = {24, 34, 90};
  // The unit is 70000 / 70 = 1000 bytes, and each file spans size / unit points from 21 + done /
  // unit: 3500 gives 21..24 and 10000 gives 24..34. 56500 gives 34..90, not 91, because the
  // truncated half unit of the first file is never made up.
  for (int i = 0; i < 3; ++i) {
    const ProgressSpan s = FileProgress(21, done, 70000, sizes[i], 70);
    EXPECT_EQ(s.start, starts[i]) << i;
    EXPECT_EQ(s.end, ends[i]) << i;
    done += sizes[i];
  }
  // The 32 MiB writer rounds its share up: 3.5 units span 4 points.
  EXPECT_EQ(FileProgress(21, 0, 70000, 3500, 70, true).end, 25);
  // Block values inside the first file: start + 3 * i / n.
  const ProgressSpan first{21, 24};
  // With three points over four blocks, 21 + 3 * 2 / 4 = 22 and 21 + 3 * 3 / 4 = 23 in integer
  // division.
  EXPECT_EQ(BlockProgress(first, 0, 4), 21);
  EXPECT_EQ(BlockProgress(first, 2, 4), 22);
  EXPECT_EQ(BlockProgress(first, 3, 4), 23);
}

TEST(FlashProgress, ATotalBelowTheDivisorStillHasAUnitOfOneByte) {
  // The unit never drops below one byte: 69 / 70 truncates to 0 and becomes 1, while 160 / 80
  // gives 2.
  EXPECT_EQ(ProgressUnit(0, 70), 1u);
  EXPECT_EQ(ProgressUnit(69, 70), 1u);
  EXPECT_EQ(ProgressUnit(79, 80), 1u);
  EXPECT_EQ(ProgressUnit(160, 80), 2u);
  // With a unit of one byte, start = 21 + 10 = 31 and end = 31 + 40 = 71.
  const ProgressSpan s = FileProgress(21, 10, 50, 40, 70);
  EXPECT_EQ(s.start, 31);
  EXPECT_EQ(s.end, 71);
  // A count of zero blocks returns the span's start with no division.
  EXPECT_EQ(BlockProgress(ProgressSpan{21, 21}, 0, 0), 21);
}

TEST(FlashProgress, ChunksPerPointOfThePlainWriter) {
  EXPECT_EQ(ChunksPerPoint(10 * 1024, {21, 26}), 2u);
  // A span whose start equals its end has no points, and the result is zero.
  EXPECT_EQ(ChunksPerPoint(10 * 1024, {21, 21}), 0u);  // no points of its own
  EXPECT_EQ(ChunksPerPoint(2 * 1024, {21, 31}), 1u);   // fewer chunks than points
}

TEST(FlashProgress, TheBlockWriterStepsThirtyPercentWhileSending) {
  const std::uint64_t block = 32u << 20;  // 256 writes of 128 KiB
  // Ten points split 3 for sending and 7 for acknowledgements over 256 writes, and each step
  // interval rounds up: 256 / 3 gives 86 and 256 / 7 gives 37.
  const MdmBlockSteps ten = MdmSteps(10, block);
  EXPECT_EQ(ten.send_points, 3);
  EXPECT_EQ(ten.ack_points, 7);
  EXPECT_EQ(ten.send_every, 86u);  // 256 / 3 rounded up
  EXPECT_EQ(ten.ack_every, 37u);   // 256 / 7 rounded up
  const MdmBlockSteps one = MdmSteps(1, block);
  EXPECT_EQ(one.send_points, 0);
  EXPECT_EQ(one.send_every, 200u);
  EXPECT_EQ(one.ack_every, 256u);
}

TEST(FlashWritesInFlight, AnAcknowledgementRetiresOlderWritesToTheResendList) {
  // Five writes may be in flight at once, and the second argument bounds the resend list.
  WritesInFlight flight(5, 6000);
  for (std::uint32_t a : {0u, 1024u, 2048u, 3072u, 4096u}) flight.Sent(a);
  EXPECT_TRUE(flight.Full());
  flight.Acknowledged(0);
  // Acknowledging 3072 retires it and moves every older unacknowledged write, 1024 and 2048, to
  // the resend list in order, which leaves only 4096 outstanding.
  flight.Acknowledged(3072);  // 1024 and 2048 were skipped
  flight.Acknowledged(3072);  // a repeat changes nothing
  flight.Acknowledged(9999);  // nor does an address never sent
  EXPECT_EQ(flight.outstanding(), 1u);
  EXPECT_EQ(flight.resend(), (std::vector<std::uint32_t>{1024, 2048}));
  // Giving up appends the remaining outstanding write, 4096, after the earlier resends.
  flight.GiveUpOutstanding();
  EXPECT_EQ(flight.resend(), (std::vector<std::uint32_t>{1024, 2048, 4096}));
  EXPECT_FALSE(flight.overflowed());
}

TEST(FlashWritesInFlight, MoreResendsThanTheListHoldsOverflow) {
  WritesInFlight flight(5, 2);
  for (std::uint32_t a : {0u, 1u, 2u, 3u}) flight.Sent(a);
  // Acknowledging 3 would move 0, 1 and 2 to a list that holds two, so the list stops at two
  // entries and records the overflow.
  flight.Acknowledged(3);
  EXPECT_EQ(flight.resend().size(), 2u);
  EXPECT_TRUE(flight.overflowed());
}

TEST(FlashProgrammerImage, LoadSegmentAndSizeChecks) {
  std::vector<std::uint8_t> header(16, 0);
  // Bytes 14 and 15 of the 16-byte header hold the segment in little-endian order, and the load
  // address is the segment shifted left by 16: 0x4170 gives 0x41700000.
  header[14] = 0x20;
  header[15] = 0x00;
  ASSERT_TRUE(DmssProgrammerSegment(header));
  EXPECT_EQ(*DmssProgrammerSegment(header), 0x0020);
  EXPECT_EQ(DmssLoadAddress(0x0020), 0x00200000u);
  header[14] = 0x70;
  header[15] = 0x41;
  EXPECT_EQ(DmssLoadAddress(*DmssProgrammerSegment(header)), 0x41700000u);
  // A header one byte short yields no segment.
  EXPECT_FALSE(DmssProgrammerSegment(std::span(header).first(15)));

  // An empty string means the size is accepted, and any other text describes the problem.
  EXPECT_NE(ProgrammerSizeProblem(0), "");
  EXPECT_EQ(ProgrammerSizeProblem(2049), "");
  EXPECT_NE(ProgrammerSizeProblem(kMaxProgrammerBytes + 1), "");
  // At load address 0xFFFF0000, 0x10000 bytes end exactly at 2^32 and pass, while 0x20000 bytes
  // would run past it and fail.
  EXPECT_NE(ProgrammerSizeProblem(0x20000, 0xFFFF0000u), "");
  EXPECT_EQ(ProgrammerSizeProblem(0x10000, 0xFFFF0000u), "");
}

}  // namespace
}  // namespace velto::engine
