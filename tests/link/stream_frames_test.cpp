#include <gtest/gtest.h>

#include <string>

#include "link/hdlc.h"
#include "link/packet.h"
#include "support/packet_fixture.h"

namespace velto::testing {
namespace {

class FramingOnPty : public PacketOnPty {};

// The leading flag depends on the link mode; the rest of the frame is the same.
TEST_F(FramingOnPty, LeadingFlagByLinkMode) {
  Silent();
  const Bytes payload = {0x4B, 0x13, 0x7E, 0x7D};
  for (const LinkMode mode :
       {LinkMode::Diag, LinkMode::RawDiag, LinkMode::Dmss, LinkMode::Stream}) {
    ASSERT_TRUE(packet_.LoadRequest(mode, payload));
    const std::size_t length = packet_.EncodeFrame();
    const bool flagged = mode == LinkMode::Dmss || mode == LinkMode::Stream;
    EXPECT_EQ(length, link::EncodeFrame(payload, flagged).size()) << static_cast<int>(mode);
  }
}

// A read holding two streaming replies interprets both, even when the first is corrupt.
TEST_F(FramingOnPty, TwoStreamFramesInOneRead) {
  const Bytes first = FlaggedFrame({0x08, 0x00, 0x00, 0x00, 0x00});
  const Bytes second = FlaggedFrame({0x08, 0x00, 0x04, 0x00, 0x00});
  AnswerAlways(Concat({first, second}));
  ASSERT_TRUE(packet_.LoadRequest(LinkMode::Stream, Bytes{0x07}));
  ASSERT_TRUE(packet_.TransactOnce(2000));
  ASSERT_EQ(packet_.stream_acks().count, 2);
  EXPECT_EQ(packet_.stream_acks().addresses[0], 0x0u);
  EXPECT_EQ(packet_.stream_acks().addresses[1], 0x400u);
}

TEST_F(FramingOnPty, CorruptFirstStreamFrameStillInterpretsTheSecond) {
  Bytes first = FlaggedFrame({0x08, 0x00, 0x00, 0x00, 0x00});
  first[2] ^= 0x01;
  const Bytes second = FlaggedFrame({0x08, 0x00, 0x04, 0x00, 0x00});
  AnswerAlways(Concat({first, second}));
  ASSERT_TRUE(packet_.LoadRequest(LinkMode::Stream, Bytes{0x07}));
  EXPECT_FALSE(packet_.TransactOnce(2000));
  EXPECT_EQ(packet_.LastError(), "the Received Data is Wrong with CRC Checksum");
  ASSERT_EQ(packet_.stream_acks().count, 1);
  EXPECT_EQ(packet_.stream_acks().addresses[0], 0x400u);
}

// More than 64 acknowledgements in one read: the table keeps 64 and nothing spills over.
TEST_F(FramingOnPty, AcknowledgementTableKeepsAtMost64) {
  Bytes many;
  for (std::uint8_t i = 0; i < 70; ++i) {
    const Bytes f = FlaggedFrame({0x08, 0x00, i, 0x00, 0x00});
    many.insert(many.end(), f.begin(), f.end());
  }
  AnswerAlways(many);
  ASSERT_TRUE(packet_.LoadRequest(LinkMode::Stream, Bytes{0x07}));
  ASSERT_TRUE(packet_.TransactOnce(2000));
  EXPECT_EQ(packet_.stream_acks().count, kMaxStreamAcks);
  EXPECT_EQ(packet_.stream_acks().addresses[63], 63u << 8);
}

TEST_F(FramingOnPty, ReadStreamFrameTakesOneFrameAtATime) {
  Silent();
  pty_.WriteMaster(Concat({FlaggedFrame({0x08, 0x00, 0x08, 0x00, 0x00}),
                           FlaggedFrame({0x08, 0x00, 0x0C, 0x00, 0x00})}));
  clock_.Sleep(50);
  ASSERT_TRUE(packet_.ReadStreamFrame());
  ASSERT_EQ(packet_.stream_acks().count, 1);
  EXPECT_EQ(packet_.stream_acks().addresses[0], 0x800u);
  ASSERT_TRUE(packet_.ReadStreamFrame());  // from the staged bytes, without reading the port
  ASSERT_EQ(packet_.stream_acks().count, 1);
  EXPECT_EQ(packet_.stream_acks().addresses[0], 0xC00u);
  ASSERT_TRUE(packet_.ReadStreamFrame());  // nothing left: empty and true
  EXPECT_EQ(packet_.stream_acks().count, 0);
}

}  // namespace
}  // namespace velto::testing
