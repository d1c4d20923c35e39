#include <gtest/gtest.h>

#include "commands/packet.h"
#include "support/router_line_fixture.h"

namespace velto::testing {
namespace {

// Every transaction behaves the same under both link timings.
class TransactionTest : public RouterLineTest,
                        public ::testing::WithParamInterface<link::LinkTiming> {
 protected:
  void SetUp() override { packet_.SetLinkTiming(GetParam()); }
};

// The router rejects every attempt with a DIAG "Bad command" reply; the command quotes it.
TEST_P(TransactionTest, BadCommandReplyFailsEveryAttempt) {
  AnswerAlways(DiagFrame({0x13, 0x26}));
  NvData data{};
  std::uint16_t status = 0;
  EXPECT_FALSE(packet_.ReadNvItem(550, data, status));
  EXPECT_EQ(packet_.LastError(), "cannot read #550 NVItem, since Bad command");
  EXPECT_EQ(requests().size(), 3u);
  EXPECT_EQ(status, 0xFFFF);
}

TEST_P(TransactionTest, DiagErrorRepliesByCode) {
  const std::pair<std::uint8_t, const char*> cases[] = {
      {0x14, "The Request packet has invalid or inconsistent parameters"},
      {0x15, "The Request packet has an invalid length"},
      {0x42, "the correct SPC has not yet been entered to unlock service programming"},
      {0x99, "unknow reason"},
  };
  std::uint8_t code = 0;
  Answer([&code](const Bytes&) { return std::vector<PeerAction>{{DiagFrame({code, 0x29})}}; });
  for (const auto& [reply, text] : cases) {
    code = reply;
    EXPECT_FALSE(packet_.ResetPhone());
    EXPECT_EQ(packet_.LastError(), std::string("Cannot Reset the Phone, Since ") + text);
  }
}

// A silent router costs attempts x time-out, then the command reports that nothing came back.
// Each attempt begins by discarding what is pending on the line, the unread request of the one
// before included: the deadlines leave the router time to read each request.
TEST_P(TransactionTest, SilentRouterTimesOutEveryAttempt) {
  line_.ShrinkDeadlines(0.25);
  Silent();
  const std::uint64_t start = clock_.NowMs();
  NvData data{};
  std::uint16_t status = 0;
  EXPECT_FALSE(packet_.WriteNvItem(10, data, status));
  const std::uint64_t elapsed = clock_.NowMs() - start;
  EXPECT_EQ(packet_.LastError(),
            "Cannot write #10 NVItem, Since Port Cannot Receive Desired Data from the Phone");
  EXPECT_EQ(line_.RequestsAtLeast(3).size(), 3u);
  EXPECT_GE(elapsed, 3 * clock_.Scaled(2000));
}

// A reply that trickles in far slower than the command's deadline fails to decode: the polled
// rule cuts it at the first stable sample, the fast one waits for its closing flag until the
// deadline (50 ms at the test scale) and takes what came.
TEST_P(TransactionTest, TrickledReplyIsCutAndFailsWithoutEndFlag) {
  Answer([](const Bytes&) {
    return std::vector<PeerAction>{{DiagFrame({0x01, 0x78, 0x56, 0x34, 0x12}), 100}};
  });
  std::uint32_t esn = 0;
  EXPECT_FALSE(packet_.GetEsn(esn));
  EXPECT_EQ(esn, 0xFFFFFFFFu);
  EXPECT_EQ(packet_.LastError(),
            "Cannot Get the ESN Number of the Phone, Since the Received Data is Wrong without End "
            "Flag(0x7e)");
}

TEST_P(TransactionTest, ReplyLongerThanTheBufferIsNotRead) {
  AnswerAlways(Bytes(1100, 0x01));
  std::uint32_t esn = 0;
  EXPECT_FALSE(packet_.GetEsn(esn));
  EXPECT_EQ(packet_.LastError(),
            "Cannot Get the ESN Number of the Phone, Since The Received Data from the Phone is "
            "failed");
}

// A corrupt reply fails the attempt; the next attempt resends the same frame.
TEST_P(TransactionTest, WrongCrcIsRetried) {
  int calls = 0;
  Answer([&calls](const Bytes& request) {
    Bytes reply = DiagFrame(request);
    if (++calls == 1) reply[1] ^= 0x40;
    return std::vector<PeerAction>{{reply}};
  });
  EXPECT_TRUE(packet_.SendSpc());
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_EQ(requests()[0], requests()[1]);
}

TEST_P(TransactionTest, WrongCrcOnTheLastAttemptIsReported) {
  Bytes corrupt = DiagFrame({0x29, 0x01, 0x00});
  corrupt[1] ^= 0x40;
  AnswerAlways(corrupt);
  EXPECT_FALSE(packet_.PutPhoneOffline());
  EXPECT_EQ(packet_.LastError(),
            "Cannot Put the Phone Offline, Since the Received Data is Wrong with Wrong CRC "
            "Checksum");
}

TEST_P(TransactionTest, ZeroAttemptsSucceedWithoutTraffic) {
  AnswerAlways(DiagFrame({0x29, 0x02, 0x00}));
  ASSERT_TRUE(packet_.LoadRequest(LinkMode::Diag, Bytes{0x01}));
  EXPECT_TRUE(packet_.Transact(0, 2000));
  // A request sent afterwards is the first the router sees.
  EXPECT_TRUE(packet_.ResetPhone()) << packet_.LastError();
  EXPECT_EQ(requests(), (std::vector<Bytes>{{0x29, 0x02, 0x00}}));
}

// The error text holds failures' reasons only: a streaming exchange that succeeds leaves it as it
// was, and one that fails says why.
TEST_P(TransactionTest, TransactOnceLeavesTheErrorTextToFailures) {
  int calls = 0;
  Answer([&calls](const Bytes&) {
    Bytes reply = FlaggedFrame({0x18});
    if (++calls == 2) reply[1] ^= 0x40;
    return std::vector<PeerAction>{{reply}};
  });
  ASSERT_TRUE(packet_.LoadRequest(LinkMode::Stream, Bytes{0x17, 0x01}));
  ASSERT_TRUE(packet_.TransactOnce(15000));
  EXPECT_EQ(packet_.LastError(), "");
  EXPECT_FALSE(packet_.TransactOnce(15000));
  const std::string reason = packet_.LastError();
  EXPECT_FALSE(reason.empty());
  ASSERT_TRUE(packet_.TransactOnce(15000));
  EXPECT_EQ(packet_.LastError(), reason);
}

TEST_P(TransactionTest, DmssNakRejectsWithItsReason) {
  const std::pair<std::uint16_t, const char*> cases[] = {{0x0007, "operation did not succeed"},
                                                         {0x0100, ""}};
  std::uint16_t reason = 0;
  Answer([&reason](const Bytes&) {
    return std::vector<PeerAction>{{FlaggedFrame(
        {0x03, static_cast<std::uint8_t>(reason >> 8), static_cast<std::uint8_t>(reason & 0xFF)})}};
  });
  for (const auto& [nak, text] : cases) {
    reason = nak;
    ASSERT_TRUE(packet_.LoadRequest(LinkMode::Dmss, Bytes{0x07}));
    EXPECT_FALSE(packet_.Transact(3, 2000));
    EXPECT_EQ(packet_.LastError(), text);
  }
}

TEST_P(TransactionTest, OpenPortKeepsAnOpenPortAndQuietOpenKeepsEarlyBytes) {
  Silent();
  EXPECT_TRUE(packet_.OpenPort(99));  // already open: nothing reopened
  EXPECT_EQ(packet_.IsPortOpen(), 1);
  packet_.ClosePort();
  EXPECT_EQ(packet_.IsPortOpen(), 0);

  pty_.WriteMaster({0x01, 0x02, 0x03});
  ASSERT_TRUE(pty_.WaitSlaveQueued(3));
  ASSERT_TRUE(packet_.OpenPortQuiet(1));
  EXPECT_EQ(packet_.QueuedInput(), 3u);
  packet_.ClosePort();

  pty_.WriteMaster({0x01, 0x02, 0x03});
  ASSERT_TRUE(pty_.WaitSlaveQueued(3));
  ASSERT_TRUE(packet_.OpenPort(1));
  EXPECT_EQ(packet_.QueuedInput(), 0u);
}

// Surplus flags and a leading flag on a DIAG reply make the same reply. (A reply cut into pieces
// is the fast timing's, and has a table of its own.)
TEST_P(TransactionTest, ReplyShapesThatStillDecode) {
  const Bytes frame = DiagFrame({0x01, 0x78, 0x56, 0x34, 0x12});
  const std::vector<std::vector<PeerAction>> shapes = {
      {{Concat({frame, {0x7E, 0x7E}})}},
      {{Concat({{0x7E}, frame})}},
  };
  for (const auto& shape : shapes) {
    Answer([shape](const Bytes&) { return shape; });
    std::uint32_t esn = 0;
    EXPECT_TRUE(packet_.GetEsn(esn)) << packet_.LastError();
    EXPECT_EQ(esn, 0x12345678u);
  }
}

// A router that leaves USB: the first attempt finds the port gone, no attempt follows, and the
// reason says so rather than blaming the router's silence.
TEST_P(TransactionTest, RouterLeavingUsbIsNamed) {
  pty_.CloseMaster();
  NvData data{};
  std::uint16_t status = 0;
  EXPECT_FALSE(packet_.ReadNvItem(550, data, status));
  EXPECT_TRUE(packet_.DeviceGone());
  EXPECT_EQ(packet_.LastError(),
            "cannot read #550 NVItem, since the router has left USB (the port is gone)");
}

INSTANTIATE_TEST_SUITE_P(Timings, TransactionTest,
                         ::testing::Values(link::LinkTiming::kFast, link::LinkTiming::kLiteral),
                         [](const auto& timing) {
                           return std::string(link::LinkTimingName(timing.param));
                         });

TEST(SerialPort, ClosedPortTransfersNothing) {
  auto ports = platform::MakeFixedPathSerialPorts("/nonexistent/tty");
  platform::Clock clock(kTestTimeScale);
  TestPacket packet(*ports, clock);
  EXPECT_FALSE(packet.OpenPort(1));
  EXPECT_EQ(packet.IsPortOpen(), 0);
  EXPECT_FALSE(packet.ResetPhone());
  EXPECT_EQ(packet.LastError(),
            "Cannot Reset the Phone, Since Port Cannot Send desired data to the Phone");
}

}  // namespace
}  // namespace velto::testing
