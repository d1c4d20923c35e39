// Bringing the flash programmer up from each state the probe can find a router in, by either boot
// loader protocol, against the router simulator over pseudo-terminals; and refusing programmer
// files and boot ROM requests that cannot be right.
#include <gtest/gtest.h>

#include <optional>

#include "engine/download_service.h"
#include "flash_fixture.h"

namespace velto::testing {
namespace {

using sim::Mode;

class ProgrammerLoading : public FlashFixture {
 protected:
  bool Enter(bool flash_state = true) {
    request_ = Request(engine::ActionMode::kDownload);
    return engine().EnterProgrammer(request_, flash_state);
  }
  // Sahara needs an ELF programmer; the sample's is a flat image for the DMSS boot loader.
  ::testing::AssertionResult UseSahara(const FileBytes& programmer) {
    sim_config.boot_loader = sim::BootLoader::kSahara;
    auto copied = UsePackageCopy(
        [&](const std::filesystem::path& dir) { WriteFileBytes(dir / "armprg.bin", programmer); });
    engine().SetLoader(engine::Loader::kSahara);
    return copied;
  }
};

TEST_F(ProgrammerLoading, DmssFromEachStateEndsWithTheProgrammerAnswering) {
  struct Case {
    Mode start;
    int high_speed_usb;
    std::vector<int> progress;
  };
  const Case cases[] = {
      {Mode::kNormal, 1, {16, 17, 18}},
      {Mode::kBootLoader, 1, {17, 18}},
      {Mode::kBootLoader, 0, {17, 18}},  // no port search: the same port throughout
      {Mode::kProgrammer, 1, {}},        // only the no-operation check
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::ModeName(c.start) + std::string(" HSUSB ") +
                 std::to_string(c.high_speed_usb));
    recorder.Clear();
    ASSERT_TRUE(StartIn(c.start));
    EditConfig(engine(), [&](auto& cfg) { cfg.high_speed_usb = c.high_speed_usb; });
    EXPECT_TRUE(Enter()) << Transcript();
    EXPECT_EQ(router().mode(), Mode::kProgrammer);
    EXPECT_EQ(ProgressValues(), c.progress);
    EXPECT_EQ(request_.port, CurrentPort()) << "the request follows the router's new port";
    if (c.start != Mode::kProgrammer) {
      // The sample programmer loads at 0x41700000 and is started there.
      EXPECT_EQ(engine().Session(request_.channel).programmer_segment(), 0x4170);
    }
    EXPECT_EQ(Violations(), std::vector<std::string>{});
    EndRouter();
  }
}

TEST_F(ProgrammerLoading, DmssWithoutFlashStateLoadsTheSecondProgrammer) {
  ASSERT_TRUE(StartIn(Mode::kBootLoader));
  EXPECT_TRUE(Enter(false)) << Transcript();
  EXPECT_EQ(router().mode(), Mode::kProgrammer);
  // narmprg.bin is 4 KiB longer: five more writes of 1 KiB than armprg.bin would take.
  std::size_t writes = 0;
  for (const auto& e : router().FrameLog()) {
    if (!e.inbound && e.command.rfind("write-32", 0) == 0) ++writes;
  }
  EXPECT_EQ(writes, ReadFileBytes(package() / "narmprg.bin").size() / 1024);
}

// The image a Sahara ROM is served is the one the probe's flags imply: 13 for a ROM found waiting
// with an image pending (hello mode 0), 7 for one in memory-debug mode and for one reached by the
// firmware's switch, whatever its hello then says.
TEST_F(ProgrammerLoading, SaharaServesTheImageTheProbeExpects) {
  struct Case {
    Mode start;
    std::uint32_t sahara_mode;
    std::optional<std::uint32_t> asks_for;  // unset: the image the simulated ROM's entry implies
    bool loads;
  };
  const Case cases[] = {
      {Mode::kBootLoader, 0, {}, true},  // found waiting: image 13
      {Mode::kBootLoader, 2, {}, true},  // memory debug: image 7
      {Mode::kNormal, 0, {}, true},      // switched: image 7 although the hello says mode 0
      {Mode::kNormal, 2, {}, true},
      {Mode::kNormal, 0, 13, false},  // a ROM that asks for another image is refused
      {Mode::kBootLoader, 0, 7, false},
  };
  ASSERT_TRUE(UseSahara(ElfProgrammer(9000)));
  for (const Case& c : cases) {
    SCOPED_TRACE(sim::ModeName(c.start) + std::string(" mode ") + std::to_string(c.sahara_mode) +
                 " asks for " + (c.asks_for ? std::to_string(*c.asks_for) : "its own"));
    recorder.Clear();
    sim_config.sahara_mode = c.sahara_mode;
    sim_config.sahara_image_id = c.asks_for;
    ASSERT_TRUE(StartIn(c.start));
    EXPECT_EQ(Enter(), c.loads) << Transcript();
    if (c.loads) {
      EXPECT_EQ(router().mode(), Mode::kProgrammer);
      const std::vector<int> expected =
          c.start == Mode::kNormal ? std::vector<int>{16, 17, 17} : std::vector<int>{17, 17};
      EXPECT_EQ(ProgressValues(), expected);
      EXPECT_EQ(Violations(), std::vector<std::string>{});
    } else {
      const std::uint32_t served = c.start == Mode::kNormal ? 7 : 13;
      EXPECT_NE(
          Transcript().find("asked for image " + std::to_string(*c.asks_for) +
                            ", not for the programmer (image " + std::to_string(served) + ")"),
          std::string::npos)
          << Transcript();
      EXPECT_TRUE(Reported("ID_ERROR_DOWNLOADARMPRG"));
    }
    EndRouter();
  }
}

TEST_F(ProgrammerLoading, BadProgrammersFailClearlyAndLeaveTheBootLoaderWaiting) {
  struct Case {
    const char* name;
    bool sahara;
    std::function<void(const std::filesystem::path&)> make;
    const char* says;
  };
  const Case cases[] = {
      {"empty", false, [](const auto& f) { WriteFileBytes(f, {}); }, "empty"},
      {"too short for its load address", false,
       [](const auto& f) { WriteFileBytes(f, FileBytes(10, 1)); }, "too short"},
      {"huge", false,
       [](const auto& f) {
         WriteFileBytes(f, FileBytes(16, 0));
         std::filesystem::resize_file(f, 17u << 20);
       },
       "more than any programmer"},
      {"missing", false, [](const auto& f) { std::filesystem::remove(f); }, "Cannot open"},
      {"not an ELF image for the Sahara ROM", true,
       [](const auto& f) { WriteFileBytes(f, FileBytes(4096, 0x5A)); }, "did not accept"},
      {"an ELF image whose segment reaches past the file", true,
       [](const auto& f) { WriteFileBytes(f, ElfProgrammer(6000, 9000)); }, "past the end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.Clear();
    sim_config.boot_loader = c.sahara ? sim::BootLoader::kSahara : sim::BootLoader::kDmss;
    ASSERT_TRUE(
        UsePackageCopy([&](const std::filesystem::path& dir) { c.make(dir / "armprg.bin"); }));
    engine().SetLoader(c.sahara ? engine::Loader::kSahara : engine::Loader::kDmss);
    ASSERT_TRUE(StartIn(Mode::kBootLoader));
    EXPECT_FALSE(Enter());
    EXPECT_TRUE(Reported("ID_ERROR_DOWNLOADARMPRG")) << Transcript();
    EXPECT_NE(Transcript().find(c.says), std::string::npos) << Transcript();
    EXPECT_EQ(router().mode(), Mode::kBootLoader);
    EndRouter();
  }
}

// After the transfer the programmer a Sahara ROM has taken needs time to start. Under the fast
// timing it is greeted until it answers (so greetings reach it while it is still starting), and
// given up on only when the fixed wait and the hellos after it would have run out; the literal
// timing greets it once the fixed wait is over.
TEST_F(ProgrammerLoading, ASaharaProgrammerIsGreetedUntilItHasStarted) {
  struct Case {
    const char* name;
    link::LinkTiming timing;
    std::uint32_t start_ms;  // the router's, before scaling; the window is 5 s + 7 x 1 s
    bool loads;
    bool greeted_while_starting;
  };
  const Case cases[] = {
      {"fast, starts at once", link::LinkTiming::kFast, 0, true, false},
      {"fast, starts in 3 s", link::LinkTiming::kFast, 3000, true, true},
      {"literal, starts in 3 s", link::LinkTiming::kLiteral, 3000, true, false},
      {"fast, never within the window", link::LinkTiming::kFast, 30000, false, true},
  };
  ASSERT_TRUE(UseSahara(ElfProgrammer(9000)));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.Clear();
    sim_config.programmer_start_ms = c.start_ms;
    ASSERT_TRUE(StartIn(Mode::kBootLoader));
    engine().packet(0).SetLinkTiming(c.timing);
    EXPECT_EQ(Enter(), c.loads) << Transcript();
    std::size_t lost = 0;
    for (const auto& e : router().FrameLog()) {
      if (!e.inbound && e.command == "(programmer still starting)") ++lost;
    }
    EXPECT_EQ(lost > 0, c.greeted_while_starting) << Transcript();
    if (!c.loads) {
      EXPECT_NE(Transcript().find("Hello fail"), std::string::npos) << Transcript();
    }
    EndRouter();
  }
}

TEST_F(ProgrammerLoading, ARouterThatNeverComesBackAfterTheSwitchIsReported) {
  sim::Fault lost;
  lost.kind = sim::Fault::Kind::kNoReturn;
  sim_config.faults.push_back(lost);
  ASSERT_TRUE(StartIn(Mode::kNormal));
  EXPECT_FALSE(Enter());
  const auto keys = recorder.Keys();
  EXPECT_EQ(keys, (std::vector<std::string>{"ID_HINT_SWITCHQUALDOWNMODE", "ID_ERROR_USBPORT",
                                            "ID_ERROR_SWITCHQUALDOWNMODE"}));
}

TEST_F(ProgrammerLoading, AProgrammerReportedRunningButSilentFails) {
  ASSERT_TRUE(StartIn(Mode::kProgrammer));
  router().Stop();  // the port stays, nobody answers
  EXPECT_FALSE(Enter());
  EXPECT_TRUE(Reported("ID_ERROR_REPAIRCMD")) << Transcript();
}

}  // namespace
}  // namespace velto::testing
