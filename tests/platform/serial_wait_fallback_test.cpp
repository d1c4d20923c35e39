// The portable wait for input, used by ports that cannot block on their handle: it looks at the
// queue until bytes are there, the device has gone, or its time is up.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/serial_device.h"

namespace velto::platform {
namespace {

// A port whose queue fills after a number of looks, or that has gone.
class ScriptedQueue final : public SerialDevice {
 public:
  explicit ScriptedQueue(int empty_looks, bool gone = false)
      : empty_looks_(empty_looks), gone_(gone) {}
  std::size_t Read(std::span<std::uint8_t>) override { return 0; }
  std::size_t Write(std::span<const std::uint8_t> data) override { return data.size(); }
  void PurgeAll() override {}
  void PurgeTransmit() override {}
  std::size_t QueuedInput() override {
    ++looks;
    return looks > empty_looks_ ? 4 : 0;
  }
  bool Gone() const override { return gone_; }
  int looks = 0;

 private:
  int empty_looks_;
  bool gone_;
};

TEST(SerialWaitFallback, EndsWhenBytesAreQueuedOrTheDeviceIsGoneOrTimeIsUp) {
  ScriptedQueue filled_later(3);
  EXPECT_TRUE(filled_later.WaitForInput(5000));
  EXPECT_EQ(filled_later.looks, 4);

  ScriptedQueue gone(1000000, true);
  EXPECT_FALSE(gone.WaitForInput(5000));
  EXPECT_EQ(gone.looks, 1);

  ScriptedQueue silent(1000000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(silent.WaitForInput(30));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_GE(silent.looks, 2);
}

}  // namespace
}  // namespace velto::platform
