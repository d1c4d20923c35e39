// Reset and reconnect against the simulated router: it comes back under the same number, under a
// new one, late, or never; and a router that comes back but does not answer.
#include <gtest/gtest.h>

#include "host/port_discovery.h"
#include "platform/devdir/devdir_host_devices.h"
#include "support/engine_sim_fixture.h"

namespace velto::testing {
namespace {

using engine::ActionMode;
using engine::NotifyKind;

class ResetMobileSdpTest : public EngineSimFixture {
 protected:
  // The router runs its flash programmer on the download port, as after the last image.
  ::testing::AssertionResult StartProgrammer() {
    sim_config.start_mode = sim::Mode::kProgrammer;
    sim_config.reenumerate_ms = 1000;
    const auto started = StartRouter();
    if (!started) return started;
    devices_ = platform::devdir::MakeDeviceDirHostDevices(device_dir());
    discovery_ = std::make_unique<host::PortDiscovery>(*devices_, host::UsbDeviceTable::BuiltIn());
    engine().SetPortFinder(discovery_.get());
    request = Request(ActionMode::kDownload);
    if (!engine().OpenChannelPort(0, request.port)) {
      return ::testing::AssertionFailure() << "cannot open the programmer's port";
    }
    return ::testing::AssertionSuccess();
  }
  std::uint64_t RunMs() {
    const auto start = clock().NowMs();
    result = engine().ResetMobileSDP(request);
    return clock().NowMs() - start;
  }

  engine::DownloadRequest request;
  bool result = false;

 private:
  std::unique_ptr<platform::HostDevices> devices_;
  std::unique_ptr<host::PortDiscovery> discovery_;
};

TEST_F(ResetMobileSdpTest, ComesBackUnderTheSameNumber) {
  sim_config.download_port = 12;  // programmer and firmware on one number
  ASSERT_TRUE(StartProgrammer());
  ASSERT_EQ(request.port, 12);
  RunMs();
  EXPECT_TRUE(result);
  EXPECT_EQ(request.port, 12);
  EXPECT_EQ(recorder.Lines(),
            (std::vector<std::string>{"trace 0 ResetMobileSDP 0 InitPort:Com12 success"}));
  EXPECT_EQ(router().mode(), sim::Mode::kNormal);
  EXPECT_TRUE(router().Violations().empty());
}

TEST_F(ResetMobileSdpTest, ComesBackUnderANewNumber) {
  sim_config.port_step = 5;  // the firmware's COM12 comes back as COM17
  ASSERT_TRUE(StartProgrammer());
  ASSERT_EQ(request.port, 13);
  RunMs();
  EXPECT_TRUE(result);
  EXPECT_EQ(request.port, 17);
  EXPECT_EQ(recorder.Lines(),
            (std::vector<std::string>{"trace 0 ResetMobileSDP 0 InitPort:Com17 success"}));
}

// 40 s at scale 1 is past the fixed 25 s wait: found on a retry of the search.
TEST_F(ResetMobileSdpTest, ComesBackLateAndIsFoundOnARetry) {
  sim_config.reset_return_ms = 40000;
  ASSERT_TRUE(StartProgrammer());
  const std::uint64_t took = RunMs();
  EXPECT_TRUE(result);
  EXPECT_EQ(request.port, 12);
  EXPECT_EQ(recorder.Lines(),
            (std::vector<std::string>{"trace 0 ResetMobileSDP 0 InitPort:Com12 success"}));
  EXPECT_GE(took, clock().Scaled(40000));
}

// Every delay of this router three times the usual: the wait that follows it ends no sooner than
// the router is back, and the router is found.
TEST_F(ResetMobileSdpTest, ASlowRouterIsWaitedFor) {
  sim_config.slowness = 3;
  ASSERT_TRUE(StartProgrammer());
  const std::uint64_t took = RunMs();
  EXPECT_TRUE(result);
  EXPECT_EQ(request.port, 12);
  EXPECT_GE(took, clock().Scaled(3 * 1000));
  ASSERT_EQ(recorder.waits().size(), 1u);
  EXPECT_TRUE(recorder.waits()[0].text.starts_with("Waiting for the router to restart (up to "));
}

TEST_F(ResetMobileSdpTest, NeverComesBack) {
  sim::Fault lost;
  lost.kind = sim::Fault::Kind::kNoReturn;
  sim_config.faults.push_back(lost);
  ASSERT_TRUE(StartProgrammer());
  const std::uint64_t took = RunMs();
  EXPECT_FALSE(result);
  EXPECT_EQ(request.port, 13);            // unchanged
  EXPECT_TRUE(recorder.Lines().empty());  // no message: the caller reports the failure
  // The fixed wait and the whole search window, each wait scaled.
  EXPECT_GE(took, clock().Scaled(25000) + 101 * clock().Scaled(500));
}

TEST_F(ResetMobileSdpTest, ComesBackButDoesNotAnswer) {
  sim::Fault silent;
  silent.kind = sim::Fault::Kind::kSilence;
  silent.match = {0x39};  // the new firmware's version query
  silent.times = -1;
  sim_config.faults.push_back(silent);
  ASSERT_TRUE(StartProgrammer());
  RunMs();
  EXPECT_FALSE(result);
  EXPECT_EQ(request.port, 12);
  EXPECT_EQ(recorder.Lines(),
            (std::vector<std::string>{"trace 0 ResetMobileSDP 0 InitPort:Com12 fail"}));
  // After the failed query the router's status is asked for (its answer is not used).
  bool status_asked = false;
  for (const auto& f : router().FrameLog()) {
    status_asked = status_asked || (f.inbound && f.mode == "normal" && f.hex.starts_with("0C"));
  }
  EXPECT_TRUE(status_asked);
}

TEST_F(ResetMobileSdpTest, WithoutDiscoveryTheSearchNeverSucceeds) {
  ASSERT_TRUE(StartProgrammer());
  engine().SetPortFinder(nullptr);
  RunMs();
  EXPECT_FALSE(result);
  EXPECT_EQ(request.port, 13);
  EXPECT_TRUE(recorder.Lines().empty());
}

}  // namespace
}  // namespace velto::testing
