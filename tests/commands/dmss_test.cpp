/*
 * Runs the DMSS command calls of CPacket against a scripted router on a RouterLine. The tests
 * check the exact frames sent, which replies are accepted, the error sentences, and how the flash
 * parameter reply is parsed. Most cases set a reply with AnswerAlways, run one command, and
 * compare the raw bytes or LastError. The parser is also called directly through dmss::ParseReply.
 */
#include <functional>

#include "commands/dmss_codec.h"
#include "support/router_line_fixture.h"

namespace velto::testing {
namespace {

// Builds n consecutive byte values starting at first, so Range(0x11, 16) gives 0x11 through 0x20;
// values past 0xFF wrap through the cast.
Bytes Range(std::uint8_t first, std::size_t n) {
  Bytes b;
  for (std::size_t i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(first + i));
  return b;
}

TEST(DmssCommands, RequestsGoOutFlaggedWithBigEndianFields) {
  const Bytes data = Range(0x11, 16);
  struct Case {
    const char* name;
    std::function<bool(CPacket&)> run;
    Bytes payload;
  };
  // Multi-byte fields go out most significant byte first: address 0x2A000000 becomes 2A 00 00 00
  // and the 16-byte length becomes 00 10. DmssGo(0x2A00) sends 2A 00 followed by two zero bytes.
  const Case cases[] = {
      {"nop", [](CPacket& p) { return p.DmssNop(); }, {0x06}},
      {"parameters",
       [](CPacket& p) {
         DmssParameters params;
         return p.GetFlashInfo(params);
       },
       {0x07}},
      {"write32", [&](CPacket& p) { return p.DmssWrite32(data, 0x2A000000); },
       Concat({{0x0F, 0x2A, 0x00, 0x00, 0x00, 0x00, 0x10}, data})},
      {"go", [](CPacket& p) { return p.DmssGo(0x2A00); }, {0x05, 0x2A, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouterLine line;
    line.AnswerAlways(FlaggedFrame({0x02}));
    EXPECT_TRUE(c.run(line.packet()));
    EXPECT_EQ(line.raw(), FlaggedFrame(c.payload));
  }
}

TEST(DmssCommands, NakFailsEveryAttemptWithItsReason) {
  struct Case {
    Bytes nak;
    std::string error;
  };
  const Case cases[] = {
      {{0x03, 0x00, 0x07}, "Cannot Get flash Information, Since operation did not succeed"},
      {{0x03, 0x01, 0x00}, "Cannot Get flash Information, Since "},
  };
  // Every attempt gets the same refusal, so the command gives up after three requests and clears
  // flash_size, which is preset to 1 to show the reset. The second row's reason bytes give an
  // empty reason, so the sentence ends in "Since ".
  for (const Case& c : cases) {
    RouterLine line;
    line.AnswerAlways(FlaggedFrame(c.nak));
    DmssParameters params;
    params.flash_size = 1;
    EXPECT_FALSE(line.packet().GetFlashInfo(params));
    EXPECT_EQ(line.packet().LastError(), c.error);
    EXPECT_EQ(line.requests().size(), 3u);
    EXPECT_EQ(params.flash_size, 0u);
  }
}

TEST(DmssCommands, OtherReplyCodesCountAsAnswers) {
  RouterLine line;
  line.AnswerAlways(FlaggedFrame({0x04}));
  const Bytes data = {1, 2, 3};
  EXPECT_TRUE(line.packet().DmssWrite32(data, 0x1000));
  EXPECT_TRUE(line.packet().DmssGo(0x0020));
  // Only an ACK answers a no-operation; the sentence names what came instead.
  EXPECT_FALSE(line.packet().DmssNop());
  EXPECT_EQ(line.packet().LastError(),
            "Cannot Do No Operation, Since the Phone answered with code 0x04");
}

TEST(DmssCommands, SilentLoaderGivesTheWriteSentence) {
  // No answer is set, so the line stays silent and the scaled clock lets the receive timeout pass
  // quickly.
  RouterLine line{platform::Clock(kTestTimeScale)};
  const Bytes data = {1};
  EXPECT_FALSE(line.packet().DmssWrite32(data, 0));
  EXPECT_EQ(line.packet().LastError(),
            "Write a Block of Data to Memory Failed, Since Port Cannot Receive Desired Data from "
            "the Phone");
}

TEST(DmssCommands, WriteRefusesMoreThanOneKilobyteWithoutTraffic) {
  RouterLine line;
  line.AnswerAlways(FlaggedFrame({0x02}));
  // 1025 bytes is one over the limit, and the write is refused before any frame is sent.
  const Bytes data(1025, 0);
  EXPECT_FALSE(line.packet().DmssWrite32(data, 0));
  EXPECT_TRUE(line.requests().empty());
}

TEST(DmssCommands, ParameterReplyIsClipped) {
  struct Case {
    std::uint8_t size_code;
    std::uint8_t type;
    std::uint32_t size;
    std::uint8_t clipped_code;
    std::uint8_t clipped_type;
  };
  // Size codes 1, 3 and 6 give 0x80000, 0x100000 and 0x800000 bytes and keep their type. The rows
  // with codes 9 and 7 give size 0 and zero for both the clipped code and the type, while
  // size_code keeps the raw byte.
  const Case cases[] = {
      {3, 34, 0x100000, 3, 34}, {1, 0, 0x80000, 1, 0}, {6, 2, 0x800000, 6, 2},
      {9, 40, 0, 0, 0},         {7, 35, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const Bytes reply = {0x08, 0x05, 0x04, 0x00, 0x04, 0x00, 0x00, 0xAB, c.size_code, c.type};
    const DmssParameters p = dmss::ParseReply(reply);
    EXPECT_EQ(p.flash_size, c.size);
    EXPECT_EQ(p.size_code, c.size_code);
    EXPECT_EQ(p.size_code_clipped, c.clipped_code);
    EXPECT_EQ(p.flash_type, c.clipped_type);
    EXPECT_EQ(p.max_write_size, 0x400u);
    EXPECT_EQ(p.reserved, 0xAB);
    EXPECT_EQ(p.flash_vendor, "Unknown");
  }
  // A loader that cuts its reply short leaves the missing fields at 0.
  const DmssParameters short_reply = dmss::ParseReply(Bytes{0x08, 0x05});
  EXPECT_EQ(short_reply.version, 5);
  EXPECT_EQ(short_reply.flash_size, 0u);
}

TEST(DmssCommands, FlashInfoComesBackThroughTheLine) {
  RouterLine line;
  line.AnswerAlways(FlaggedFrame({0x08, 0x05, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x04, 0x07}));
  DmssParameters p;
  ASSERT_TRUE(line.packet().GetFlashInfo(p));
  EXPECT_EQ(p.reply_code, 0x08);
  EXPECT_EQ(p.flash_size, 0x200000u);
  EXPECT_EQ(p.flash_type, 7);
}

}  // namespace
}  // namespace velto::testing
