// The boot ROM's Sahara path, the CRC-checked 32 MiB block transfer and the boot-image check's
// log, each driven by a host that builds its own packets.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "sim_host.h"

namespace velto::sim::testing {
namespace {

std::uint32_t Field(const Bytes& b, std::size_t word) {
  const std::size_t at = word * 4;
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

Bytes Packet(std::initializer_list<std::uint32_t> words) {
  Bytes out;
  for (auto w : words) {
    const Bytes b = Le32(w);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

Bytes StreamHello() {
  Bytes hello{0x01};
  const std::string magic = "QCOM fast download protocol host";
  hello.insert(hello.end(), magic.begin(), magic.end());
  hello.insert(hello.end(), {0x02, 0x02, 0x03});
  return hello;
}

Bytes OpenImage(const std::string& name) {
  Bytes open{0x1B, 0x0E};
  open.insert(open.end(), name.begin(), name.end());
  open.push_back(0);
  return open;
}

// A 32-bit ELF file with one program header whose data ends at `size`.
Bytes ProgrammerImage(std::uint32_t size) {
  Bytes elf(size, 0xC3);
  const Bytes head{0x7F, 'E', 'L', 'F', 1, 1, 1};
  std::copy(head.begin(), head.end(), elf.begin());
  auto put = [&](std::size_t at, Bytes v) { std::copy(v.begin(), v.end(), elf.begin() + at); };
  put(28, Le32(52));  // program headers right after the header
  put(42, {32, 0});   // one entry of 32 bytes
  put(44, {1, 0});
  put(52 + 4, Le32(84));          // its data from offset 84
  put(52 + 16, Le32(size - 84));  // to the end of the file
  return elf;
}

struct SaharaCase {
  std::uint32_t mode;
  std::uint32_t image_id;
};

class SimSahara : public ::testing::TestWithParam<SaharaCase> {};

TEST_P(SimSahara, ServesTheProgrammerAndHandsOverToIt) {
  TempDir dir;
  SimConfig cfg;
  cfg.start_mode = Mode::kBootLoader;
  cfg.boot_loader = BootLoader::kSahara;
  cfg.sahara_mode = GetParam().mode;
  Router router(cfg, dir.path());
  std::string error;
  ASSERT_TRUE(router.Start(error)) << error;
  auto host = Connect(router, Mode::kBootLoader);
  ASSERT_TRUE(host);
  EXPECT_NE(router.CurrentPort().first.find("QDLoader"), std::string::npos);

  // The ROM speaks first: its hello waits on the line for the host.
  const Bytes hello = host->ReadRaw(48);
  ASSERT_EQ(hello.size(), 48u);
  EXPECT_EQ(Field(hello, 0), 1u);
  EXPECT_EQ(Field(hello, 1), 48u);
  EXPECT_EQ(Field(hello, 2), 2u);
  EXPECT_EQ(Field(hello, 5), GetParam().mode);

  // A done packet before the hello response is out of sequence: recorded, not answered.
  host->SendRaw(Packet({5, 8}));
  EXPECT_TRUE(host->ReadRaw(1, 200).empty());

  host->SendRaw(Packet({2, 48, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  const Bytes image = ProgrammerImage(9000);
  std::size_t served = 0;
  Bytes request;
  for (int i = 0; i < 10; ++i) {
    request = host->ReadRaw(8);
    ASSERT_EQ(request.size(), 8u);
    if (Field(request, 0) != 3) break;
    ASSERT_EQ(Field(request, 1), 20u);
    const Bytes rest = host->ReadRaw(12);
    ASSERT_EQ(rest.size(), 12u);
    const Bytes read = Cat({request, rest});
    EXPECT_EQ(Field(read, 2), GetParam().image_id);
    EXPECT_EQ(Field(read, 3), served);  // the ROM asks for the image in order
    const std::uint32_t length = Field(read, 4);
    ASSERT_LE(served + length, image.size());
    host->SendRaw(Bytes(image.begin() + static_cast<std::ptrdiff_t>(served),
                        image.begin() + static_cast<std::ptrdiff_t>(served + length)));
    served += length;
  }
  EXPECT_EQ(served, image.size());
  const Bytes end = Cat({request, host->ReadRaw(8)});
  ASSERT_EQ(end.size(), 16u);
  EXPECT_EQ(Field(end, 0), 4u);
  EXPECT_EQ(Field(end, 2), GetParam().image_id);
  EXPECT_EQ(Field(end, 3), 0u);  // image accepted

  host->SendRaw(Packet({5, 8}));
  const Bytes done = host->ReadRaw(12);
  ASSERT_EQ(done.size(), 12u);
  EXPECT_EQ(Field(done, 0), 6u);
  EXPECT_EQ(Field(done, 1), 12u);

  // The programmer now answers the streaming protocol on the same port.
  ASSERT_TRUE(router.WaitForMode(Mode::kProgrammer, 2000));
  EXPECT_EQ(host->Ask(StreamHello(), true).at(0), 0x02);
  const auto violations = router.Violations();
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_NE(violations[0].find("out of sequence"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(HelloModes, SimSahara,
                         ::testing::Values(SaharaCase{0, 13}, SaharaCase{2, 7}),
                         [](const auto& p) { return "Mode" + std::to_string(p.param.mode); });

std::uint32_t Le32At(const Bytes& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(SimCrcTransfer, BadCrcIsRejectedAndTheBlockSentAgainIsAcknowledged) {
  TempDir dir;
  SimConfig cfg;
  cfg.start_mode = Mode::kProgrammer;
  Router router(cfg, dir.path());
  std::string error;
  ASSERT_TRUE(router.Start(error)) << error;
  auto host = Connect(router, Mode::kProgrammer);
  ASSERT_TRUE(host);
  ASSERT_EQ(host->Ask(StreamHello(), true).at(0), 0x02);
  ASSERT_EQ(host->Ask(OpenImage("0:AMSS"), true), (Bytes{0x1C, 0x00}));

  // A length the flash cannot hold is refused with the streaming error reply.
  const Bytes huge = host->Ask(Cat({{0x1D, 0x01, 0, 0, 0}, Be32(0xFFFFFFF0), {0x01}}), true);
  ASSERT_FALSE(huge.empty());
  EXPECT_EQ(huge[0], 0x0D);

  Bytes image(200000);
  std::iota(image.begin(), image.end(), std::uint8_t{3});
  const std::uint16_t crc = link::FrameCrc(image);
  host->Send(Cat({{0x1D, 0x01, 0, 0, 0}, Be32(static_cast<std::uint32_t>(image.size())), {0x01}}),
             true);
  auto send_block = [&](std::uint16_t check) {
    // As the tool writes it: 128 KiB writes, then the CRC low byte first.
    for (std::size_t at = 0; at < image.size(); at += 131072) {
      const std::size_t n = std::min<std::size_t>(131072, image.size() - at);
      host->SendRaw(Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                          image.begin() + static_cast<std::ptrdiff_t>(at + n)));
    }
    host->SendRaw({static_cast<std::uint8_t>(check), static_cast<std::uint8_t>(check >> 8)});
  };

  auto ready = host->Frames(1);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].first, (Bytes{0x1E, 0x01, 0x00, 0x00, 0x00}));
  send_block(static_cast<std::uint16_t>(crc ^ 0x0100));
  auto rejected = host->Frames(2, 3000);  // the result, then the ready report for the retry
  ASSERT_EQ(rejected.size(), 2u);
  EXPECT_EQ(rejected[0].first, (Bytes{0x1E, 0x00, 0x00, 0x00, 0x00}));
  EXPECT_EQ(rejected[1].first, (Bytes{0x1E, 0x01, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(router.Partition("0:AMSS").empty());  // nothing of a rejected block stays

  send_block(crc);
  auto accepted = host->Frames(3, 3000);
  ASSERT_EQ(accepted.size(), 3u);
  EXPECT_EQ(accepted[0].first, (Bytes{0x1E, 0x00, 0x01, 0x00, 0x00}));
  // Acknowledged every 128 KiB and at the end, so the host can step its progress by them.
  EXPECT_EQ(accepted[1].first.at(0), 0x08);
  EXPECT_EQ(Le32At(accepted[1].first, 1), 131072u);
  EXPECT_EQ(Le32At(accepted[2].first, 1), image.size());
  EXPECT_EQ(host->Ask({0x15}, true), Bytes{0x16});
  EXPECT_EQ(router.Partition("0:AMSS"), image);
  const auto violations = router.Violations();
  ASSERT_EQ(violations.size(), 1u);
  EXPECT_NE(violations[0].find("bad check value"), std::string::npos);
}

TEST(SimFlashLog, BootImageCheckPrintsAfterTheCloseReply) {
  TempDir dir;
  SimConfig cfg;
  cfg.start_mode = Mode::kProgrammer;
  cfg.a5_state = 1;
  Router router(cfg, dir.path());
  std::string error;
  ASSERT_TRUE(router.Start(error)) << error;
  auto host = Connect(router, Mode::kProgrammer);
  ASSERT_TRUE(host);
  ASSERT_EQ(host->Ask(StreamHello(), true).at(0), 0x02);
  ASSERT_EQ(host->Ask(OpenImage("0:APPSBL"), true), (Bytes{0x1C, 0x00}));
  ASSERT_EQ(host->Ask({0x07, 0, 0, 0, 0, 0xAB, 0xCD}, true).at(0), 0x08);

  // The close is answered alone: a host reading its reply must not swallow the log with it.
  host->Send({0x15}, true);
  const Bytes close_reply = link::EncodeFrame(Bytes{0x16}, true);
  EXPECT_EQ(host->ReadRaw(close_reply.size()), close_reply);
  const std::string expected = "scfled succss\r\nlog step8\r\n";
  const Bytes log = host->ReadRaw(expected.size());
  const std::string text(log.begin(), log.end());
  EXPECT_EQ(text, expected);
  // Two writes, the log the later one.
  const auto frames = router.FrameLog();
  const auto later = std::find_if(frames.begin(), frames.end(), [](const FrameLogEntry& e) {
    return e.command.find("(printed later)") != std::string::npos;
  });
  ASSERT_NE(later, frames.end());
  EXPECT_FALSE(later->inbound);
  EXPECT_EQ(later->size, expected.size());
}

}  // namespace
}  // namespace velto::sim::testing
