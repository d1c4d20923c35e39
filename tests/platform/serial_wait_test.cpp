// The wait for input on a real pseudo-terminal: it ends when bytes arrive or the router leaves,
// and lasts its whole time only in silence.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/serial_device.h"
#include "support/pty_peer.h"

namespace velto::testing {
namespace {

using Steady = std::chrono::steady_clock;

std::int64_t MsSince(Steady::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

class SerialWait : public ::testing::Test {
 protected:
  PtyPair pty_;
  std::unique_ptr<platform::SerialPorts> ports_ =
      platform::MakeFixedPathSerialPorts(pty_.slave_path());
  std::unique_ptr<platform::SerialDevice> port_ = ports_->Open(1, platform::OpenMode::kNormal);
};

TEST_F(SerialWait, SilenceLastsTheWholeWait) {
  ASSERT_NE(port_, nullptr);
  const auto start = Steady::now();
  EXPECT_FALSE(port_->WaitForInput(60));
  EXPECT_GE(MsSince(start), 55);
  EXPECT_FALSE(port_->Gone());
}

// The waits below are far longer than any test runs: a wait that did not end on its event would
// outlast the test's own time-out instead of passing.
constexpr std::uint32_t kLongerThanTheTest = 600000;

TEST_F(SerialWait, BytesEndTheWaitAndStayReadable) {
  ASSERT_NE(port_, nullptr);
  std::thread router([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pty_.WriteMaster({0x7E, 0x01, 0x02});
  });
  EXPECT_TRUE(port_->WaitForInput(kLongerThanTheTest));
  router.join();
  ASSERT_TRUE(pty_.WaitSlaveQueued(3));
  std::uint8_t buf[8] = {};
  EXPECT_EQ(port_->Read(buf), 3u);
  EXPECT_EQ(buf[2], 0x02);
  // Bytes already waiting end the wait at once.
  pty_.WriteMaster({0x05});
  EXPECT_TRUE(port_->WaitForInput(kLongerThanTheTest));
}

// A line that hung up reads as ready (its last bytes may still be waiting), so the wait ends at
// once and the read that follows finds the router gone.
TEST_F(SerialWait, RouterLeavingEndsTheWait) {
  ASSERT_NE(port_, nullptr);
  pty_.CloseMaster();
  port_->WaitForInput(kLongerThanTheTest);
  std::uint8_t buf[8] = {};
  EXPECT_EQ(port_->Read(buf), 0u);
  EXPECT_TRUE(port_->Gone());
  EXPECT_FALSE(port_->WaitForInput(kLongerThanTheTest));
}

}  // namespace
}  // namespace velto::testing
