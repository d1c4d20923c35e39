// The whole flashing sequence and each image writer against the router simulator: what lands in
// the router's flash, the progress values, and how faults of the router end a file.
#include <gtest/gtest.h>

#include "engine/download_service.h"
#include "flash_fixture.h"
#include "sim/bytes.h"

namespace velto::testing {
namespace {

using sim::Fault;
using sim::Mode;

// times defaults to one and match to empty; callers that want a fault on one request pass the
// leading bytes of that request.
Fault MakeFault(Fault::Kind kind, int times = 1, std::vector<std::uint8_t> match = {}) {
  Fault f;
  f.kind = kind;
  f.times = times;
  f.match = std::move(match);
  return f;
}

class FlashChannel : public FlashFixture {
 protected:
  // Sets the download type of every entry in the file list, so the whole package goes through the
  // one writer under test.
  void UseWriter(config::DownloadType type) {
    EditConfig(engine(), [type](auto& cfg) {
      for (auto& entry : cfg.file_list) entry.download_type = static_cast<std::int32_t>(type);
    });
  }
};

TEST_F(FlashChannel, FromNormalModeWritesEveryImageOfThePackage) {
  // Flash here starts from the router's normal mode, unlike the writer tests below, which start in
  // programmer mode.
  ASSERT_TRUE(StartIn(Mode::kNormal));
  ASSERT_TRUE(Flash()) << Transcript();
  ExpectFlashMatchesPackage();
  // Partition returns empty bytes for a name the router does not have, which gives the
  // empty-partition checks below their meaning.
  EXPECT_EQ(router().Partition("partition table"), FileBytes{}) << "sanity: no such partition";
  const auto progress = ProgressValues();
  ASSERT_GE(progress.size(), 6u);
  // The first five progress values must be 16 through 20 in steps of one; all values are
  // nondecreasing and the last is at most 91.
  EXPECT_EQ(std::vector<int>(progress.begin(), progress.begin() + 5),
            (std::vector<int>{16, 17, 18, 19, 20}));
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LE(progress.back(), 91);
  EXPECT_EQ(Violations(), std::vector<std::string>{});
}

TEST_F(FlashChannel, EveryWriterLandsTheImagesExactly) {
  const config::DownloadType writers[] = {
      config::DownloadType::kNormal, config::DownloadType::kStreamAsy,
      config::DownloadType::kHighSpeedMdm, config::DownloadType::kChecksum};
  // Each writer gets a cleared recorder and a fresh router that EndRouter closes, so the flash
  // content and notifications of one writer cannot satisfy the next one's checks.
  for (const auto type : writers) {
    SCOPED_TRACE(static_cast<int>(type));
    recorder.Clear();
    ASSERT_TRUE(StartIn(Mode::kProgrammer));
    UseWriter(type);
    EXPECT_TRUE(Flash()) << Transcript();
    ExpectFlashMatchesPackage();
    EXPECT_EQ(Violations(), std::vector<std::string>{});
    EndRouter();
  }
}

TEST_F(FlashChannel, ProgressOfASmallListByHand) {
  ASSERT_TRUE(StartIn(Mode::kProgrammer));
  EditConfig(engine(), [](auto& cfg) {
    cfg.file_list.resize(3);        // rpm 4096, sbl1 6144, sbl2 6144 bytes
    cfg.total_image_bytes = 16384;  // a unit of 234 bytes
  });
  ASSERT_TRUE(Flash()) << Transcript();
  // After 19 and 20 the values follow the image unit: 21 + 4096 / 234 (17) = 38, 38 + 6144 / 234
  // (26) = 64, 64 + 26 = 90, with 38 and 64 each reported twice.
  EXPECT_EQ(ProgressValues(), (std::vector<int>{19, 20, 21, 38, 38, 64, 64, 90}));
}

TEST_F(FlashChannel, APackageSmallerThanSeventyBytesDoesNotDivideByZero) {
  ASSERT_TRUE(StartIn(Mode::kProgrammer));
  ASSERT_TRUE(Greet());
  // 50 bytes divided by 70 gives a unit of 0; the expected last value shows that every writer uses
  // a unit of one byte instead.
  EditConfig(engine(), [](auto& cfg) {
    cfg.file_list.resize(1);
    cfg.total_image_bytes = 50;
  });
  const auto& cfg = engine().config();
  for (const auto type : {config::DownloadType::kChecksum, config::DownloadType::kStreamAsy,
                          config::DownloadType::kNormal, config::DownloadType::kHighSpeedMdm}) {
    recorder.Clear();
    UseWriter(type);
    std::uint64_t done = 0;
    EXPECT_TRUE(engine().WriteImageFile(cfg.file_list[0], 0, 21, done, 50, false)) << Transcript();
    const auto progress = ProgressValues();
    ASSERT_FALSE(progress.empty());
    // With a unit of one byte, the 4096-byte first image advances progress from 21 by 4096.
    EXPECT_EQ(progress.back(), 21 + 4096);  // a unit of one byte
  }
}

TEST_F(FlashChannel, PartitionTableWithAndWithoutOverride) {
  // The router keeps another table: asked without the override it says so, and the table goes
  // again with the override set; asked with it, once.
  sim_config.partition_table = {0xAA, 0xBB};
  struct Case {
    int override_table;
    std::vector<std::string> requests;
  };
  // The refused request counts as a failed attempt: all three go before the override.
  const Case cases[] = {{1, {"19 01"}}, {0, {"19 00", "19 00", "19 00", "19 01"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.override_table);
    ASSERT_TRUE(StartIn(Mode::kProgrammer));
    ASSERT_TRUE(Greet());
    EXPECT_TRUE(engine().SendPartitionTable(0, c.override_table != 0)) << Transcript();
    std::vector<std::string> sent;
    // Keeps the first five characters, the two leading bytes in hex, of each received frame that
    // begins with 0x19, in the order they arrived.
    for (const auto& e : router().FrameLog()) {
      if (e.inbound && e.hex.rfind("19 ", 0) == 0) sent.push_back(e.hex.substr(0, 5));
    }
    EXPECT_EQ(sent, c.requests);
    // In both cases the router ends up holding the package's partition.mbn in place of the 0xAA
    // 0xBB table it started with.
    EXPECT_EQ(router().Dump()["partition_table"].get<std::string>(),
              sim::ToHex(ReadFileBytes(package() / "partition.mbn")));
    EndRouter();
  }
}

TEST_F(FlashChannel, PartitionTablesOfNoBytesOrOverAKilobyteAreRefused) {
  // Zero bytes and 1025 bytes, each written into a fresh package copy, must both fail the flash
  // with the partition-table error.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1025}}) {
    ASSERT_TRUE(UsePackageCopy([size](const std::filesystem::path& dir) {
      WriteFileBytes(dir / "partition.mbn", FileBytes(size, 0x11));
    }));
    ASSERT_TRUE(StartIn(Mode::kProgrammer));
    EXPECT_FALSE(Flash());
    EXPECT_TRUE(Reported("ID_ERROR_DOWNPARTITION")) << Transcript();
    EndRouter();
  }
}

TEST_F(FlashChannel, BlockFaultsOfTheRawWriters) {
  struct Case {
    const char* name;
    Fault fault;
    bool succeeds;
    const char* key;
  };
  const Case cases[] = {
      {"a block rejected once is sent again", MakeFault(Fault::Kind::kRejectBlock), true,
       "ID_ERROR_CAL2"},
      {"a block rejected twice fails the file", MakeFault(Fault::Kind::kRejectBlock, 2), false,
       "ID_ERROR_CAL3"},
      {"a ready report split across reads", MakeFault(Fault::Kind::kTrickle, 1, {0x28}), true, ""},
      {"a ready report that never comes", MakeFault(Fault::Kind::kSilence, 1, {0x28}), false,
       "ID_ERROR_HANDSHAKE"},
  };
  for (const auto type : {config::DownloadType::kChecksum, config::DownloadType::kHighSpeedMdm}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " writer " + std::to_string(static_cast<int>(type)));
      recorder.Clear();
      sim_config.faults = {c.fault};
      // For the high-speed writer a fault aimed at frames beginning 0x28 is aimed at 0x1D instead;
      // the block-rejection faults keep their empty match.
      if (type == config::DownloadType::kHighSpeedMdm &&
          c.fault.match == std::vector<std::uint8_t>{0x28}) {
        sim_config.faults[0].match = {0x1D};
      }
      ASSERT_TRUE(StartIn(Mode::kProgrammer));
      ASSERT_TRUE(Greet());
      UseWriter(type);
      // Only the first entry is kept, and on success its image is compared with partition 0:RPM.
      EditConfig(engine(), [](auto& cfg) { cfg.file_list.resize(1); });
      const auto& cfg = engine().config();
      std::uint64_t done = 0;
      EXPECT_EQ(
          engine().WriteImageFile(cfg.file_list[0], 0, 21, done, cfg.total_image_bytes, false),
          c.succeeds)
          << Transcript();
      // An empty key, as in the split ready report case, skips the notification check.
      if (*c.key) {
        EXPECT_TRUE(Reported(c.key)) << Transcript();
      }
      if (c.succeeds) {
        EXPECT_EQ(router().Partition("0:RPM"), ReadFileBytes(cfg.file_list[0].path));
      }
      EndRouter();
    }
  }
}

TEST_F(FlashChannel, ARouterThatRestartsInTheMiddleOfAnImageFailsTheFileAtOnce) {
  for (const auto type : {config::DownloadType::kChecksum, config::DownloadType::kHighSpeedMdm}) {
    SCOPED_TRACE(static_cast<int>(type));
    recorder.Clear();
    Fault crash = MakeFault(Fault::Kind::kResetMidImage);
    // The restart is set to come after 1000 bytes, so the image is cut off partway through.
    crash.after_bytes = 1000;
    sim_config.faults = {crash};
    ASSERT_TRUE(StartIn(Mode::kProgrammer));
    ASSERT_TRUE(Greet());
    UseWriter(type);
    const auto& cfg = engine().config();
    std::uint64_t done = 0;
    EXPECT_FALSE(
        engine().WriteImageFile(cfg.file_list[0], 0, 21, done, cfg.total_image_bytes, false));
    EXPECT_TRUE(Reported("ID_ERROR_NORESPONSE")) << Transcript();
    EXPECT_TRUE(WaitForMode(Mode::kBootLoader)) << "the repair can start from the boot loader";
    EndRouter();
  }
}

TEST_F(FlashChannel, TheBootImageVerdictDecidesTheFlash) {
  for (const bool rejected : {false, true}) {
    SCOPED_TRACE(rejected);
    recorder.Clear();
    sim_config.faults.clear();
    // The fault is added only in the rejected run; the judge message is expected in both runs, the
    // security-boot sentence only in the rejected one, and Flash's result follows the verdict.
    if (rejected) sim_config.faults.push_back(MakeFault(Fault::Kind::kFlashLogFail));
    // The flash state is the running firmware's answer, so the router starts there.
    ASSERT_TRUE(StartIn(Mode::kNormal));
    EXPECT_EQ(Flash(), !rejected) << Transcript();
    EXPECT_TRUE(Reported("Wait Judge......"));
    EXPECT_EQ(Reported("The software version to upgrade is invalid for security boot!"), rejected);
    EndRouter();
  }
}

TEST_F(FlashChannel, WithoutFlashStateTheBootImageIsNotJudged) {
  // With a5_state 0 the flash succeeds without the judge step being reported.
  sim_config.a5_state = 0;
  ASSERT_TRUE(StartIn(Mode::kNormal));
  EXPECT_TRUE(Flash()) << Transcript();
  EXPECT_FALSE(Reported("Wait Judge......"));
}

TEST_F(FlashChannel, AnImageThatShrankSinceThePackageWasReadIsNotWritten) {
  ASSERT_TRUE(UsePackageCopy());
  // Shrinking sbl1 in the copy from the 6144 bytes the package listed to 3000 must stop the flash
  // before any of the file reaches partition 0:SBL1.
  std::filesystem::resize_file(package() / "sbl1.mbn", 3000);
  ASSERT_TRUE(StartIn(Mode::kProgrammer));
  EXPECT_FALSE(Flash());
  EXPECT_TRUE(Reported("ID_ERROR_DOWNSDPFILE"));
  EXPECT_NE(Transcript().find("sbl1.mbn is 3000 bytes, but the package listed 6144"),
            std::string::npos)
      << Transcript();
  EXPECT_EQ(router().Partition("0:SBL1"), FileBytes{}) << "nothing of it was sent";
}

TEST_F(FlashChannel, EntriesWithoutDataAndTheRefusedWriter) {
  ASSERT_TRUE(StartIn(Mode::kProgrammer));
  ASSERT_TRUE(Greet());
  auto entry = engine().config().file_list[0];
  std::uint64_t done = 0;

  entry.download_type = static_cast<std::int32_t>(config::DownloadType::kHighSpeedQsc);
  // kHighSpeedQsc is a writer that WriteImageFile refuses, so it returns false for an otherwise
  // good entry.
  EXPECT_FALSE(engine().WriteImageFile(entry, 0, 21, done, 70000, false));

  // A header-payload entry sends only the open command, with the file as its payload.
  auto header = entry;
  header.hd_file = 1;
  header.path = (package() / "partition.mbn").string();
  EXPECT_TRUE(engine().WriteImageFile(header, 0, 21, done, 70000, false)) << Transcript();
  // done stays 0 because the file travels as the open command's payload, not as image data.
  EXPECT_EQ(done, 0u);

  // Open code 0: no open command; the writer then writes into no open image and the programmer
  // refuses the transfer.
  auto unopened = engine().config().file_list[0];
  unopened.open_code = 0;
  // The router is restarted and the recorder cleared, so the frame log below holds only the frames
  // of the unopened entry's run.
  router().Stop();
  recorder.Clear();
  ASSERT_TRUE(StartIn(Mode::kProgrammer));
  ASSERT_TRUE(Greet());
  EXPECT_FALSE(engine().WriteImageFile(unopened, 0, 21, done, 70000, false));
  bool opened = false;
  // Looks for any received frame whose hex begins with 1B; finding none shows that no open command
  // was sent.
  for (const auto& e : router().FrameLog()) {
    if (e.inbound && e.hex.rfind("1B", 0) == 0) opened = true;
  }
  EXPECT_FALSE(opened);
}

}  // namespace
}  // namespace velto::testing
