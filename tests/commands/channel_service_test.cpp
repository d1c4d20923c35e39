// The channel device object with a scripted router on an in-memory line: what is tested is the
// table of channels and operations, not the port.
#include "commands/channel_service.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "support/memory_serial.h"

namespace velto::testing {
namespace {

// What a router answers to one request payload; empty bytes are silence.
using PeerHandler = FramedMemoryPeer::Handler;

class ChannelServiceTest : public ::testing::Test {
 protected:
  ChannelServiceTest()
      : router_([this](const Bytes& request) { return handler_ ? handler_(request) : Bytes{}; }),
        ports_(router_.AsPeer()),
        clock_(1.0),
        service_(ports_, clock_) {}

  void Answer(PeerHandler handler) { handler_ = std::move(handler); }
  CPacket& channel0() { return *service_.find_packet(0); }

  PeerHandler handler_;
  FramedMemoryPeer router_;
  MemorySerialPorts ports_;
  // Real deadlines: a router that answers ends the wait at once. A test that waits a deadline out
  // shrinks them.
  platform::Clock clock_;
  CBIWcdmaQualcommService service_;
};

// The time scale of a test that waits a deadline out.
constexpr double kTestTimeScale = 0.05;

TEST_F(ChannelServiceTest, EightClosedChannelsAndNoOthers) {
  for (int c = 0; c < CBIWcdmaQualcommService::kChannels; ++c) {
    ASSERT_NE(service_.find_packet(c), nullptr);
    EXPECT_EQ(service_.RunChannelOperation(kOpIsPortOpen, c), -1) << c;
  }
  EXPECT_EQ(service_.find_packet(8), nullptr);
  EXPECT_EQ(service_.find_packet(-1), nullptr);
  EXPECT_EQ(service_.RunChannelOperation(kOpIsPortOpen, 8), -1);
  std::size_t length = 0;
  std::array<std::uint8_t, 4> reply{};
  EXPECT_EQ(service_.RawTransfer(8, Bytes{0x29}, reply, length), -1);
  EXPECT_EQ(service_.GetLastErrorText(9), "");
}

TEST_F(ChannelServiceTest, IsPortOpenAndCloseThroughTheTable) {
  ASSERT_TRUE(channel0().OpenPort(1));
  EXPECT_EQ(service_.RunChannelOperation(kOpIsPortOpen, 0), 0);
  EXPECT_EQ(service_.RunChannelOperation(kOpClosePort, 0), 0);
  EXPECT_EQ(service_.RunChannelOperation(kOpIsPortOpen, 0), -1);
}

TEST_F(ChannelServiceTest, UnknownKeySendsNothingAndSucceeds) {
  Answer([](const Bytes&) { return DiagFrame({0x0C, 0, 0}); });
  ASSERT_TRUE(channel0().OpenPort(1));
  EXPECT_EQ(service_.RunChannelOperation(14, 0), 0);
  EXPECT_EQ(service_.RunChannelOperation(0xFFFFFFFF, 0), 0);
  // A command run afterwards is the first the router hears.
  service_.RunChannelOperation(kOpResetPhone, 0);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (router_.requests().empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(router_.requests(), (std::vector<Bytes>{{0x29, 0x02, 0x00}}));
}

// Keys reach the command they name: the request bytes on the wire tell which one ran.
TEST_F(ChannelServiceTest, KeysReachTheirCommands) {
  Answer([](const Bytes& request) { return DiagFrame(Bytes{request.at(0)}); });
  ASSERT_TRUE(channel0().OpenPort(1));
  service_.RunChannelOperation(kOpResetPhone, 0);
  service_.RunChannelOperation(kOpPutPhoneOffline, 0);
  const auto requests = router_.requests();
  ASSERT_GE(requests.size(), 2u);
  EXPECT_EQ(requests.front(), (Bytes{0x29, 0x02, 0x00}));
  EXPECT_EQ(requests.back(), (Bytes{0x29, 0x01, 0x00}));
}

TEST_F(ChannelServiceTest, FailedResetLeavesItsSentence) {
  clock_ = platform::Clock(kTestTimeScale);
  Answer([](const Bytes&) { return Bytes{}; });
  ASSERT_TRUE(channel0().OpenPort(1));
  EXPECT_EQ(service_.RunChannelOperation(kOpResetPhone, 0), -1);
  EXPECT_EQ(service_.GetLastErrorText(0).rfind("Cannot Reset the Phone, Since", 0), 0u)
      << service_.GetLastErrorText(0);
}

TEST_F(ChannelServiceTest, RawTransferCopiesTheUnframedReply) {
  Answer([](const Bytes& request) { return DiagFrame(Concat({request, Bytes{0x00}})); });
  ASSERT_TRUE(channel0().OpenPort(1));
  std::array<std::uint8_t, 8> reply{};
  reply.fill(0xEE);
  std::size_t length = 5;
  ASSERT_EQ(service_.RawTransfer(0, Bytes{0x4B, 0xCD, 0x18, 0x00}, reply, length), 0);
  EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 5), (Bytes{0x4B, 0xCD, 0x18, 0x00, 0x00}));
  EXPECT_EQ(reply[5], 0xEE);  // nothing beyond what was asked for
  EXPECT_EQ(length, 0u);      // a reply that decoded
  EXPECT_EQ(router_.requests().back(), (Bytes{0x4B, 0xCD, 0x18, 0x00}));
}

// Garbage is handed over raw with its count; a longer wish than the buffer is cut to it.
TEST_F(ChannelServiceTest, RawTransferHandsOverUndecodedBytes) {
  Answer([](const Bytes&) { return Bytes{0x29, 0x03, 0x00, 0x11}; });
  ASSERT_TRUE(channel0().OpenPort(1));
  std::array<std::uint8_t, 3> reply{};
  std::size_t length = 0;
  ASSERT_EQ(service_.RawTransfer(0, Bytes{0x29, 0x03, 0x00}, reply, length), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(Bytes(reply.begin(), reply.end()), (Bytes{0x29, 0x03, 0x00}));
  length = 100;
  ASSERT_EQ(service_.RawTransfer(0, Bytes{0x29, 0x03, 0x00}, reply, length), 0);
}

}  // namespace
}  // namespace velto::testing
