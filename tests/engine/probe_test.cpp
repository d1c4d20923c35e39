// The probe against the simulated router in each of its states, with no router, and with a
// router that answers garbage.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/download_service.h"
#include "support/engine_sim_fixture.h"

namespace velto::testing {
namespace {

using engine::NotifyKind;

class ProbeTest : public EngineSimFixture {
 protected:
  // Requests the router received so far.
  std::size_t Inbound() const {
    const auto log = const_cast<ProbeTest*>(this)->router().FrameLog();
    return static_cast<std::size_t>(std::count_if(
        log.begin(), log.end(), [](const sim::FrameLogEntry& e) { return e.inbound; }));
  }
  std::vector<std::string> InboundCommands(std::size_t from) {
    std::vector<std::string> out;
    std::size_t seen = 0;
    for (const auto& e : router().FrameLog()) {
      if (e.inbound && seen++ >= from) out.push_back(e.command);
    }
    return out;
  }
  void ExpectFlags(int boot, int programmer, int present) {
    EXPECT_EQ(engine().Session(0).InBootMode(), boot);
    EXPECT_EQ(engine().Session(0).InProgrammerMode(), programmer);
    EXPECT_EQ(engine().Session(0).PhonePresent(), present);
  }
  static sim::Fault Always(sim::Fault::Kind kind, sim::Bytes match = {}) {
    sim::Fault f;
    f.kind = kind;
    f.match = std::move(match);
    f.times = -1;
    return f;
  }
};

TEST_F(ProbeTest, NormalModeBuildsTheVersionTextAndConfirmsWithOneCommandLater) {
  ASSERT_TRUE(StartRouter());
  std::string text = "old";
  ASSERT_EQ(engine().GetPhoneVersion(0, CurrentPort(), text), 0);
  // The package's hint texts are empty: each value stands behind a bare colon.
  EXPECT_EQ(text, ":MW01.00.10.00;:WEBUI_01.00.10;:1.0.10;:MW9615_EUV01.00.10");
  ExpectFlags(0, 0, 1);
  EXPECT_EQ(engine().Session(0).VersionRecord()[6], "SIM-AMSS-01");

  const std::size_t before = Inbound();
  ASSERT_EQ(engine().GetPhoneVersion(0, CurrentPort(), text), 0);
  EXPECT_EQ(Inbound() - before, 1u) << "only the confirming version request";
  EXPECT_TRUE(router().Violations().empty());
}

TEST_F(ProbeTest, RecordsTheExactSequenceOfAProbe) {
  ASSERT_TRUE(StartRouter());
  std::string text;
  const int port = CurrentPort();
  ASSERT_EQ(engine().GetPhoneVersion(0, port, text), 0);
  EXPECT_EQ(recorder.Lines(),
            (std::vector<std::string>{
                "trace 0 CDownloadService::GetPhoneVersion Enter, port " + std::to_string(port),
                "trace 0 Probe: normal mode, the router gave its versions",
                "trace 0 Probe: confirmed normal mode",
                "trace 0 CDownloadService::GetPhoneVersion Leave, version " + text,
            }));
}

TEST_F(ProbeTest, FirmwareWithoutTheVersionCommandAnswersTheEsn) {
  sim_config.faults.push_back(Always(sim::Fault::Kind::kNak, {0x39}));
  ASSERT_TRUE(StartRouter());
  std::string text;
  ASSERT_EQ(engine().GetPhoneVersion(0, CurrentPort(), text), 0);
  EXPECT_EQ(text, ":;:;:;:");
  EXPECT_EQ(engine().Session(0).VersionRecord()[1], "SW not support 0x39");
  ExpectFlags(0, 0, 1);
}

TEST_F(ProbeTest, DmssBootLoaderAndProgrammer) {
  struct Case {
    sim::Mode mode;
    int boot, programmer;
    const char* status;
  };
  for (const Case& c : {Case{sim::Mode::kBootLoader, 1, 0, "Phone in boot mode"},
                        Case{sim::Mode::kProgrammer, 0, 1, "Phone in armprg mode"}}) {
    SCOPED_TRACE(sim::ModeName(c.mode));
    sim_config.start_mode = c.mode;
    ASSERT_TRUE(StartRouter());
    engine().Session(0).SetPhonePresent(0);
    std::string text;
    ASSERT_EQ(engine().GetPhoneVersion(0, CurrentPort(), text), 0);
    EXPECT_EQ(text, ":;:;:;:");  // only separators: field 1 is not shown
    ExpectFlags(c.boot, c.programmer, 1);
    EXPECT_EQ(engine().Session(0).VersionRecord()[1], c.status);

    const std::size_t before = Inbound();
    ASSERT_EQ(engine().GetPhoneVersion(0, CurrentPort(), text), 0);
    EXPECT_EQ(InboundCommands(before).size(), 1u);
  }
}

// The Sahara build listens for the boot ROM's hello and sends the ROM nothing else, so the hello
// response can follow.
TEST_F(ProbeTest, SaharaBootRomInBothModes) {
  for (std::uint32_t mode : {0u, 2u}) {
    SCOPED_TRACE(mode);
    sim_config.start_mode = sim::Mode::kBootLoader;
    sim_config.boot_loader = sim::BootLoader::kSahara;
    sim_config.sahara_mode = mode;
    ASSERT_TRUE(StartRouter());
    engine().SetLoader(engine::Loader::kSahara);
    engine().Session(0).SetPhonePresent(0);
    std::string text;
    ASSERT_EQ(engine().GetPhoneVersion(0, CurrentPort(), text), 0);
    ExpectFlags(1, 0, 1);
    EXPECT_EQ(engine().Session(0).SaharaImagePending(), mode == 0);
    EXPECT_EQ(engine().Session(0).VersionRecord()[1], "Phone in boot mode");
    EXPECT_EQ(Inbound(), 0u);
    EXPECT_TRUE(router().Violations().empty());
  }
}

TEST_F(ProbeTest, SaharaBuildFallsBackToDiag) {
  ASSERT_TRUE(StartRouter());
  engine().SetLoader(engine::Loader::kSahara);
  std::string text;
  ASSERT_EQ(engine().GetPhoneVersion(0, CurrentPort(), text), 0);
  EXPECT_EQ(text, ":MW01.00.10.00;:WEBUI_01.00.10;:1.0.10;:MW9615_EUV01.00.10");
  ExpectFlags(0, 0, 1);
  EXPECT_FALSE(engine().Session(0).SaharaImagePending());
}

TEST_F(ProbeTest, NoRouterOnThePortOrNoPort) {
  // No port at all: -1, the text and the flags as they were.
  std::string text = "kept";
  EXPECT_EQ(engine().GetPhoneVersion(0, 12, text), -1);
  EXPECT_EQ(text, "kept");
  ExpectFlags(0, 0, 0);

  // A port whose router never answers: every protocol tried, then the status request.
  sim_config.faults.push_back(Always(sim::Fault::Kind::kSilence));
  ASSERT_TRUE(StartRouter());
  EXPECT_EQ(engine().GetPhoneVersion(0, CurrentPort(), text), -1);
  EXPECT_EQ(text, "");
  ExpectFlags(0, 0, 0);
  EXPECT_EQ(engine().Session(0).VersionRecord()[8], "No Phone...");
  const auto traces = recorder.Texts(NotifyKind::kTrace);
  EXPECT_NE(
      std::find(traces.begin(), traces.end(), "CDownloadService::GetPhoneVersion Leave, no router"),
      traces.end());

  // Absent last time: the next call classifies again from the start.
  const std::size_t before = Inbound();
  EXPECT_EQ(engine().GetPhoneVersion(0, CurrentPort(), text), -1);
  const auto commands = InboundCommands(before);
  ASSERT_GE(commands.size(), 4u);
}

TEST_F(ProbeTest, GarbageInEveryStateIsNoRouter) {
  for (sim::Mode mode : {sim::Mode::kNormal, sim::Mode::kBootLoader, sim::Mode::kProgrammer}) {
    SCOPED_TRACE(sim::ModeName(mode));
    sim_config = {};
    sim_config.start_mode = mode;
    sim_config.faults.push_back(Always(sim::Fault::Kind::kBadCrc));
    ASSERT_TRUE(StartRouter());
    engine().Session(0).SetPhonePresent(0);
    std::string text = "x";
    EXPECT_EQ(engine().GetPhoneVersion(0, CurrentPort(), text), -1);
    EXPECT_EQ(text, "");
    EXPECT_EQ(engine().Session(0).PhonePresent(), 0);
  }
}

// A flash programmer whose host died between a block's announcement and its bytes takes every
// request as block data and answers none: the probe runs the image to its end with blocks of
// zeros (their sum is zero, which the check accepts) and finds the programmer answering again,
// without a replug.
TEST_F(ProbeTest, AProgrammerLeftWaitingForABlockIsFreedAndFound) {
  sim_config.start_mode = sim::Mode::kProgrammer;
  ASSERT_TRUE(StartRouter());
  std::string text;
  ASSERT_EQ(engine().GetPhoneVersion(0, CurrentPort(), text), 0);
  CPacket& link = engine().packet(0);
  ASSERT_TRUE(link.StreamSecurityMode(1));
  const std::uint8_t image[] = {'0', ':', 'R', 'P', 'M', 0};
  ASSERT_TRUE(link.StreamOpenMultiImage(0x0E, image));
  ASSERT_TRUE(link.StreamSendRaw(0x28, 300000));  // three blocks, none of them sent
  // The announcement has no answer of its own: it is taken once the router logged it.
  const auto announced = [this] {
    const auto log = router().FrameLog();
    return !log.empty() && log.back().command == "checksummed transfer of 300000 bytes";
  };
  for (int i = 0; i < 1000 && !announced(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(announced());

  engine().Session(0).ForgetProbe();
  recorder.Clear();
  EXPECT_EQ(engine().GetPhoneVersion(0, CurrentPort(), text), 0);
  ExpectFlags(0, 1, 1);
  const auto lines = recorder.Lines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) {
                           return l.find("run to its end with blocks of zeros") !=
                                  std::string::npos;
                         }),
            lines.end());
  // Three blocks of zeros accepted, and nothing the programmer took for a protocol fault.
  EXPECT_EQ(router().Partition("0:RPM"), std::vector<std::uint8_t>(300000, 0));
}

// The router leaves between two probes: the confirming command fails within its time-out, the
// next call finds no port, and nothing hangs or crashes.
TEST_F(ProbeTest, PortThatVanishesIsNoRouter) {
  ASSERT_TRUE(StartRouter());
  const int port = CurrentPort();
  std::string text;
  ASSERT_EQ(engine().GetPhoneVersion(0, port, text), 0);
  router().Stop();
  EXPECT_EQ(engine().GetPhoneVersion(0, port, text), -1);
  EXPECT_EQ(text, "");
  EXPECT_EQ(engine().Session(0).PhonePresent(), 0);
  text = "kept";
  EXPECT_EQ(engine().GetPhoneVersion(0, port, text), -1);
  EXPECT_EQ(text, "kept");  // the port could not be opened
}

TEST_F(ProbeTest, AProbeOnChannelSevenIsThatChannelsOwn) {
  ASSERT_TRUE(StartRouter());
  std::string text;
  ASSERT_EQ(engine().GetPhoneVersion(7, CurrentPort(), text), 0);
  EXPECT_EQ(engine().Session(7).PhonePresent(), 1);
  EXPECT_EQ(engine().Session(0).PhonePresent(), 0);
  EXPECT_EQ(engine().GetPhoneVersion(8, CurrentPort(), text), -1);
}

TEST_F(ProbeTest, ImeiAndDisplayVersions) {
  ASSERT_TRUE(StartRouter());
  ASSERT_TRUE(engine().OpenChannelPort(0, CurrentPort()));
  EXPECT_EQ(engine().ReadImeiText(0), "861234567890123");
  std::string first = "x", ninth = "y";
  ASSERT_TRUE(engine().ReadDisplayVersions(0, first, ninth));
  EXPECT_EQ(first, "MW01.00.10.00");
  EXPECT_EQ(ninth, "MW9615_EUV01.00.10");
}

TEST_F(ProbeTest, ImeiAndDisplayVersionsEmptyWithoutAnAnswer) {
  sim_config.faults.push_back(Always(sim::Fault::Kind::kSilence));
  ASSERT_TRUE(StartRouter());
  ASSERT_TRUE(engine().OpenChannelPort(0, CurrentPort()));
  EXPECT_EQ(engine().ReadImeiText(0), "");
  std::string first = "x", ninth = "y";
  EXPECT_FALSE(engine().ReadDisplayVersions(0, first, ninth));
  EXPECT_EQ(first, "");
  EXPECT_EQ(ninth, "");
}

}  // namespace
}  // namespace velto::testing
