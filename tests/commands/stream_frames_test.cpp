#include <gtest/gtest.h>

#include <string>

#include "commands/packet.h"
#include "link/hdlc.h"
#include "support/router_line_fixture.h"

namespace velto::testing {
namespace {

class FramingOnPty : public RouterLineTest {};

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
  const Bytes two = Concat(
      {FlaggedFrame({0x08, 0x00, 0x08, 0x00, 0x00}), FlaggedFrame({0x08, 0x00, 0x0C, 0x00, 0x00})});
  pty_.WriteMaster(two);
  ASSERT_TRUE(pty_.WaitSlaveQueued(two.size()));
  ASSERT_TRUE(packet_.ReadStreamFrame());
  ASSERT_EQ(packet_.stream_acks().count, 1);
  EXPECT_EQ(packet_.stream_acks().addresses[0], 0x800u);
  ASSERT_TRUE(packet_.ReadStreamFrame());  // from the staged bytes, without reading the port
  ASSERT_EQ(packet_.stream_acks().count, 1);
  EXPECT_EQ(packet_.stream_acks().addresses[0], 0xC00u);
  ASSERT_TRUE(packet_.ReadStreamFrame());  // nothing left: empty and true
  EXPECT_EQ(packet_.stream_acks().count, 0);
}

// An acknowledgement cut at every byte position into two reads, the second well after the first
// read has ended, is decoded once and correctly by both streaming readers.
TEST_F(FramingOnPty, ReplySplitAcrossReadsIsKept) {
  Silent();
  const Bytes ack = FlaggedFrame({0x08, 0x00, 0x04, 0x7E, 0x7D});  // escapes in the address
  for (const bool drain : {true, false}) {
    for (std::size_t cut = 1; cut < ack.size(); ++cut) {
      SCOPED_TRACE((drain ? "drain, cut " : "frame reader, cut ") + std::to_string(cut));
      packet_.ResetExchange();
      int acks = 0;
      std::uint32_t address = 0;
      auto read = [&] {
        EXPECT_TRUE(drain ? packet_.DrainStreamReplies() : packet_.ReadStreamFrame())
            << packet_.LastError();
        acks += packet_.stream_acks().count;
        if (packet_.stream_acks().count != 0) address = packet_.stream_acks().addresses[0];
      };
      pty_.WriteMaster(Bytes(ack.begin(), ack.begin() + static_cast<std::ptrdiff_t>(cut)));
      ASSERT_TRUE(pty_.WaitSlaveQueued(cut));
      read();
      read();  // a whole read time-out with nothing new
      pty_.WriteMaster(Bytes(ack.begin() + static_cast<std::ptrdiff_t>(cut), ack.end()));
      ASSERT_TRUE(pty_.WaitSlaveQueued(ack.size() - cut));
      read();
      read();
      EXPECT_EQ(acks, 1);
      EXPECT_EQ(address, 0x7D7E0400u);
    }
  }
}

TEST_F(FramingOnPty, DoubledFlagsBetweenAcknowledgementsLoseNothing) {
  Silent();
  const Bytes line = Concat({{0x7E},
                             FlaggedFrame({0x08, 0x00, 0x00, 0x00, 0x00}),
                             {0x7E},
                             FlaggedFrame({0x08, 0x00, 0x04, 0x00, 0x00}),
                             {0x7E, 0x7E}});
  pty_.WriteMaster(line);
  ASSERT_TRUE(pty_.WaitSlaveQueued(line.size()));
  ASSERT_TRUE(packet_.DrainStreamReplies());
  ASSERT_EQ(packet_.stream_acks().count, 2);
  EXPECT_EQ(packet_.stream_acks().addresses[1], 0x400u);
}

// Whatever a streaming request gets back, only a whole frame with a good CRC is an answer.
TEST_F(FramingOnPty, NoiseIsNoAnswerToAStreamingRequest) {
  line_.ShrinkDeadlines();  // noise that begins a frame is waited for to the deadline
  const std::pair<Bytes, const char*> cases[] = {
      {{0x41, 0x42, 0x43}, "the Received Data is Wrong without End Flag(0x7e)"},
      {{0x7E, 0x7E}, "the Received Data is Wrong without End Flag(0x7e)"},
      {{0x7E, 0x08, 0x01, 0x02, 0x7E}, "the Received Data is Wrong with CRC Checksum"},
  };
  Bytes answer;
  Answer([&answer](const Bytes&) { return std::vector<PeerAction>{{answer}}; });
  for (const auto& [noise, reason] : cases) {
    answer = noise;
    EXPECT_FALSE(packet_.StreamSecurityMode(1));
    EXPECT_EQ(packet_.LastError(), std::string("Cannot go into security, Since ") + reason);
    EXPECT_FALSE(packet_.StreamClose());
    EXPECT_FALSE(packet_.StreamWrite(0x400, Bytes{1, 2, 3}));
    EXPECT_EQ(packet_.LastError(),
              std::string("Write a Block of Data to Memory Failed, Since ") + reason);
  }
}

TEST_F(FramingOnPty, AcknowledgementOfAnotherBlockIsNotThisWrite) {
  line_.ShrinkDeadlines();  // four pauses before a retry
  AnswerAlways(FlaggedFrame({0x08, 0x00, 0x08, 0x00, 0x00}));
  EXPECT_FALSE(packet_.StreamWrite(0x400, Bytes{1, 2, 3}));
  EXPECT_EQ(packet_.LastError(),
            "Write a Block of Data to Memory Failed, Since the Phone did not acknowledge the block "
            "at 0x00000400");
  EXPECT_EQ(requests().size(), 5u);
}

// A silent programmer holds the report wait for its nominal bound (units x 10 s), scaled.
TEST_F(FramingOnPty, ReportWaitAgainstSilenceEndsInItsTime) {
  line_.ShrinkDeadlines();
  Silent();
  int result = 0;
  const std::uint64_t start = clock_.NowMs();
  EXPECT_FALSE(packet_.WaitStreamReply(0x1E, 2, result));
  const std::uint64_t elapsed = clock_.NowMs() - start;
  EXPECT_GE(elapsed, clock_.Scaled(20000));
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace velto::testing
