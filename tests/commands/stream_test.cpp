/*
 * Tests the streaming download commands of CPacket and the pure scanner in the stream codec. Each
 * test builds a fresh RouterLine and either scripts the router's answers or writes raw bytes to
 * the master side beforehand. It then runs one command and checks the frame that went out, the
 * return value, the request count and LastError. Clocks built with kTestTimeScale or 0.005 shrink
 * the retry pauses and long waits so that failures end quickly.
 */
#include <functional>
#include <string>

#include "commands/stream_codec.h"
#include "support/router_line_fixture.h"

namespace velto::testing {
namespace {

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// Builds an unflagged hello reply: byte 0x02, spaces up to 43 bytes, then the claimed identifier
// length at index 43, then present letters cycling from 'A'. For example, HelloReply(4, 4) is 48
// bytes ending in "ABCD". Claimed and present may disagree so that truncation can be tested.
Bytes HelloReply(std::uint8_t claimed, std::size_t present) {
  Bytes reply = {0x02};
  reply.resize(43, 0x20);
  reply.push_back(claimed);
  for (std::size_t i = 0; i < present; ++i)
    reply.push_back(static_cast<std::uint8_t>('A' + i % 26));
  return reply;
}

// Each case pins the exact payload a command sends before flagging. The table holds 0x7E and 0x7D,
// so the expected frame carries escapes. The write address 0x00020400 goes out little-endian as 00
// 04 02 00, while the announce value 0x01020304 goes out as 01 02 03 04.
TEST(StreamCommands, RequestsGoOutFlagged) {
  const Bytes table = {0x7E, 0x11, 0x7D};
  const Bytes header = {0xAA, 0xBB};
  struct Case {
    const char* name;
    std::function<bool(CPacket&)> run;
    Bytes payload;
  };
  const Case cases[] = {
      {"hello",
       [](CPacket& p) {
         std::vector<std::uint8_t> id;
         return p.StreamHello(id);
       },
       Concat({{0x01}, Text("QCOM fast download protocol host"), {0x02, 0x02, 0x03}})},
      {"security", [](CPacket& p) { return p.StreamSecurityMode(1); }, {0x17, 0x01}},
      {"partition", [&](CPacket& p) { return p.StreamPartitionTable(false, table); },
       Concat({{0x19, 0x00}, table})},
      {"open multi",
       [&](CPacket& p) { return p.StreamOpenMultiImage(0x0E, header); },
       {0x1B, 0x0E, 0xAA, 0xBB}},
      {"nop", [](CPacket& p) { return p.StreamNop(); }, {0x09, 0x11}},
      {"reset", [](CPacket& p) { return p.StreamReset(); }, {0x0B}},
      {"close", [](CPacket& p) { return p.StreamClose(); }, {0x15}},
      {"write", [&](CPacket& p) { return p.StreamWrite(0x00020400, table); },
       Concat({{0x07, 0x00, 0x04, 0x02, 0x00}, table})},
      {"maker announce",
       [](CPacket& p) { return p.StreamSendRaw(0x28, 0x01020304); },
       {0x28, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouterLine line;
    line.Answer([&c](const Bytes&) {
      // Every request is answered with the reply code its command accepts; a write's
      // acknowledgement names the block's address.
      const Bytes reply = c.payload[0] == 0x01   ? HelloReply(4, 4)
                          : c.payload[0] == 0x19 ? Bytes{0x1A, 0x00}
                          : c.payload[0] == 0x07
                              ? Concat({{0x08}, Le32(0x00020400)})
                              : Bytes{static_cast<std::uint8_t>(c.payload[0] + 1)};
      return std::vector<PeerAction>{{FlaggedFrame(reply)}};
    });
    EXPECT_TRUE(c.run(line.packet()));
    // The raw bytes written by the command, flags and escapes included, must equal the flagged
    // expected payload.
    EXPECT_EQ(line.RawAtLeast(FlaggedFrame(c.payload).size()), FlaggedFrame(c.payload));
  }
}

// Building and sending separately must give the same escaped frame that StreamWrite produces, even
// with flag and escape bytes in the data.
TEST(StreamCommands, BuiltWriteFrameEqualsTheOneStreamWriteSends) {
  const Bytes data = {0x7E, 0x7D, 0x00, 0x7E};
  RouterLine line;
  ASSERT_TRUE(line.packet().BuildStreamWriteFrame(0x400, data));
  ASSERT_TRUE(line.packet().WriteBuiltFrame());
  EXPECT_EQ(line.ReadMaster(64, 500), FlaggedFrame(Concat({{0x07, 0x00, 0x04, 0x00, 0x00}, data})));
  // A 1025-byte block is refused at build time; the write case above shows 4 bytes accepted.
  EXPECT_FALSE(line.packet().BuildStreamWriteFrame(0, Bytes(1025, 0)));
}

// Claimed 120 with 120 present keeps only 100; claimed 120 with 5 present keeps the 5 that
// arrived; a claim of 0 keeps nothing even when 3 bytes follow.
TEST(StreamCommands, HelloKeepsAtMostTheIdentifierThatArrived) {
  struct Case {
    std::uint8_t claimed;
    std::size_t present;
    std::size_t kept;
  };
  const Case cases[] = {{120, 120, 100}, {8, 8, 8}, {120, 5, 5}, {0, 3, 0}};
  for (const Case& c : cases) {
    RouterLine line;
    line.AnswerAlways(FlaggedFrame(HelloReply(c.claimed, c.present)));
    std::vector<std::uint8_t> id;
    ASSERT_TRUE(line.packet().StreamHello(id));
    EXPECT_EQ(id.size(), c.kept);
    if (!id.empty()) {
      EXPECT_EQ(id[0], 'A');
    }
  }
}

// An 0x0D reply carries a little-endian code that selects the error text; code 6 gives "Illegal
// reason".
TEST(StreamCommands, ErrorReplyGivesItsTableText) {
  struct Case {
    std::uint32_t code;
    std::string text;
  };
  const Case cases[] = {{8, "Wrong Flash Intelligent ID"}, {6, "Illegal reason"}};
  for (const Case& c : cases) {
    RouterLine line;
    line.AnswerAlways(FlaggedFrame(Concat({{0x0D}, Le32(c.code)})));
    EXPECT_FALSE(line.packet().StreamNop());
    EXPECT_EQ(line.packet().LastError(), c.text);
  }
}

// The router refuses, with status 0x01, any request whose second byte is not 1. So the first send
// without override fails, and the command resends the same table with the override byte set.
// Afterwards override_flag reads 0.
TEST(StreamCommands, PartitionTableIsResentWithOverrideWhenAsked) {
  RouterLine line;
  line.Answer([](const Bytes& request) {
    const std::uint8_t status = request.size() > 1 && request[1] == 1 ? 0x00 : 0x01;
    return std::vector<PeerAction>{{FlaggedFrame({0x1A, status})}};
  });
  const Bytes table = {1, 2, 3};
  EXPECT_TRUE(line.packet().StreamPartitionTable(false, table));
  const auto requests = line.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.front(), Concat({{0x19, 0x00}, table}));
  EXPECT_EQ(requests.back(), Concat({{0x19, 0x01}, table}));
  EXPECT_EQ(line.packet().override_flag(), 0);
}

// Error code 7 reads "Operation failed". Three requests reach the router before the command gives
// up.
TEST(StreamCommands, PartitionTableRejectedWithoutOverrideIsAFailure) {
  RouterLine line;
  line.AnswerAlways(FlaggedFrame(Concat({{0x0D}, Le32(7)})));
  const Bytes table = {1};
  EXPECT_FALSE(line.packet().StreamPartitionTable(false, table));
  EXPECT_EQ(line.packet().LastError(), "Cannot download partition, Since Operation failed");
  EXPECT_EQ(line.requests().size(), 3u);
}

// Every attempt gets error code 10, so the command stops after five requests and quotes that
// reply's text.
TEST(StreamCommands, WriteTriesFiveTimes) {
  RouterLine line{platform::Clock(kTestTimeScale)};  // four pauses before a retry
  line.AnswerAlways(FlaggedFrame(Concat({{0x0D}, Le32(10)})));
  const Bytes data = {1, 2};
  EXPECT_FALSE(line.packet().StreamWrite(0, data));
  EXPECT_EQ(line.requests().size(), 5u);
  EXPECT_EQ(line.packet().LastError(),
            "Write a Block of Data to Memory Failed, Since Write-verify failed");
}

TEST(StreamCommands, TwoBlockAcknowledgementsInOneRead) {
  RouterLine line;
  const Bytes two = Concat(
      {FlaggedFrame(Concat({{0x08}, Le32(0x0)})), FlaggedFrame(Concat({{0x08}, Le32(0x400)}))});
  line.pty().WriteMaster(two);
  ASSERT_TRUE(line.pty().WaitSlaveQueued(two.size()));
  ASSERT_TRUE(line.packet().DrainStreamReplies());
  const StreamAcks& acks = line.packet().stream_acks();
  ASSERT_EQ(acks.count, 2);
  EXPECT_EQ(acks.addresses[0], 0x0u);
  EXPECT_EQ(acks.addresses[1], 0x400u);
  // Nothing pending clears the table.
  EXPECT_TRUE(line.packet().DrainStreamReplies());
  EXPECT_EQ(line.packet().stream_acks().count, 0);
}

// The block acknowledgement that arrives first is passed over; the 0x29 report with second byte
// 0x01 ends the wait with maker code 0.
TEST(StreamCommands, ReadyReportIsAwaited) {
  RouterLine line;
  line.pty().WriteMaster(
      Concat({FlaggedFrame({0x08, 0, 0, 0, 0}), FlaggedFrame({0x29, 0x01, 0, 0, 0})}));
  EXPECT_TRUE(line.packet().WaitStreamAck(0x29));
  EXPECT_EQ(line.packet().stream_maker_reply().code, 0);
}

// A second byte of 0 marks a block result: third byte 1 gives result 1, and 0 gives result 2. A
// ready report (0x01) is refused but sets result 3; second byte 0x02 is refused and leaves result
// 0.
TEST(StreamCommands, BlockResultsAreAwaited) {
  struct Case {
    Bytes report;
    bool accepted;
    int result;
  };
  const Case cases[] = {
      {{0x29, 0x00, 0x01, 0x00, 0x00}, true, 1},
      {{0x29, 0x00, 0x00, 0x00, 0x00}, true, 2},
      {{0x29, 0x01, 0x00, 0x00, 0x00}, false, 3},  // a ready report is no result
      {{0x29, 0x02, 0x00, 0x00, 0x00}, false, 0},
  };
  for (const Case& c : cases) {
    RouterLine line;
    line.pty().WriteMaster(FlaggedFrame(c.report));
    int result = 0;
    EXPECT_EQ(line.packet().WaitStreamReply(0x29, 1, result), c.accepted);
    EXPECT_EQ(result, c.result);
  }
}

TEST(StreamCommands, FlashLogVerdicts) {
  // (A line split across reads with a pause between them is in the table of gapped replies.)
  struct Case {
    std::string log;
    bool accepted;
  };
  const Case cases[] = {
      {"boot ok\r\nscfled step3\r\n", false},
      {"scfled succss\r\nlog step8\r\n", true},
      {"scfled succss\r\n", true},  // the window runs out after the success line
      {"nothing useful\r\n", false},
  };
  for (const Case& c : cases) {
    // The whole 70 s window passes in a fraction of a second.
    RouterLine line{platform::Clock(0.005)};
    line.pty().WriteMaster(Text(c.log));
    ASSERT_TRUE(line.pty().WaitSlaveQueued(c.log.size()));
    EXPECT_EQ(line.packet().WaitFlashLog(), c.accepted) << c.log;
  }
}

// Markers are found anywhere in the text: "scfled step8" rejects, "scfled succss" succeeds, "log
// step8" finishes, and another step number gives no verdict.
TEST(StreamCodec, FlashLogScan) {
  EXPECT_EQ(stream::ScanFlashLog("x scfled step8 y"), stream::FlashLogVerdict::kRejected);
  EXPECT_EQ(stream::ScanFlashLog("scfled succss"), stream::FlashLogVerdict::kSucceeded);
  EXPECT_EQ(stream::ScanFlashLog("log step8"), stream::FlashLogVerdict::kFinished);
  EXPECT_EQ(stream::ScanFlashLog("scfled step9"), stream::FlashLogVerdict::kNone);
}

}  // namespace
}  // namespace velto::testing
