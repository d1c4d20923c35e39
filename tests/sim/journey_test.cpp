// A scripted host takes the simulator from storage mode through DIAG, the boot loader and the
// programmer to a reset, and finds the written image in the flash dump.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

#include "sim_host.h"

namespace velto::sim::testing {
namespace {

std::uint32_t Checksum(const Bytes& b) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < b.size(); i += 4) {
    std::uint32_t w = 0;
    for (std::size_t k = 0; k < 4 && i + k < b.size(); ++k) w |= std::uint32_t{b[i + k]} << (8 * k);
    sum += w;
  }
  return sum;
}

TEST(SimJourney, StorageToDiagToLoaderToProgrammerToReset) {
  TempDir dir;
  SimConfig cfg;
  cfg.start_mode = Mode::kStorage;
  cfg.nv[20207] = {0xCA, 0x11};  // a calibration item a reflash loses
  Fault reject;
  reject.kind = Fault::Kind::kRejectBlock;
  cfg.faults.push_back(reject);
  Router router(cfg, dir.path());
  std::string error;
  ASSERT_TRUE(router.Start(error)) << error;

  // Storage mode: a disk and no port, until the storage switch runs.
  ASSERT_EQ(std::filesystem::exists(dir.path() + "/disks/USB Flash Disk"), true);
  ASSERT_EQ(std::system(("'" + dir.path() + "/programs/scsi'").c_str()), 0);
  auto diag = Connect(router, Mode::kNormal);
  ASSERT_TRUE(diag);
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/disks/USB Flash Disk"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.path() + "/services/kvodcdiag/0"));

  EXPECT_EQ(diag->Ask({0x01}, false), Cat({{0x01}, Le32(cfg.esn)}));
  Bytes nv_read(133, 0);
  nv_read[0] = 0x26;
  nv_read[1] = 0x26;  // item 550
  nv_read[2] = 0x02;
  const Bytes imei = diag->Ask(nv_read, false);
  ASSERT_EQ(imei.size(), 133u);
  EXPECT_EQ(imei[3], 8);
  EXPECT_EQ(imei[131], 0);
  EXPECT_EQ(diag->Ask({0x29, 0x01, 0x00}, false), (Bytes{0x29, 0x01, 0x00}));
  EXPECT_EQ(diag->Ask({0x3A}, false), Bytes{0x3A});
  diag.reset();

  // Boot loader: the DMSS downloader on the download port.
  auto loader = Connect(router, Mode::kBootLoader);
  ASSERT_TRUE(loader);
  EXPECT_NE(router.CurrentPort().first.find("QDLoader"), std::string::npos);
  EXPECT_EQ(loader->Ask({0x06}, true), Bytes{0x02});
  EXPECT_EQ(loader->Ask({0x07}, true).at(0), 0x08);
  Bytes write = Cat({{0x0F}, Be32(0x2A000000), {0x00, 0x10}, Bytes(16, 0x11)});
  EXPECT_EQ(loader->Ask(write, true), Bytes{0x02});
  EXPECT_EQ(loader->Ask({0x05, 0x2A, 0x00, 0x00, 0x00}, true), Bytes{0x02});

  // Programmer, same port: hello, security, table, one image by checksummed blocks.
  Bytes hello{0x01};
  const std::string magic = "QCOM fast download protocol host";
  hello.insert(hello.end(), magic.begin(), magic.end());
  hello.insert(hello.end(), {0x02, 0x02, 0x03});
  EXPECT_EQ(loader->Ask(hello, true).at(0), 0x02);
  EXPECT_EQ(loader->Ask({0x17, 0x01}, true), Bytes{0x18});
  EXPECT_EQ(loader->Ask({0x19, 0x00, 0xAA, 0x73, 0xEE, 0x55}, true), (Bytes{0x1A, 0x00}));
  Bytes open{0x1B, 0x0E};
  for (char c : std::string("0:SBL1")) open.push_back(static_cast<std::uint8_t>(c));
  open.push_back(0);
  EXPECT_EQ(loader->Ask(open, true), (Bytes{0x1C, 0x00}));

  Bytes image(131072 + 1001);  // the last block ends inside a word
  std::iota(image.begin(), image.end(), std::uint8_t{7});
  loader->Send(Cat({{0x28, 0x01, 0, 0, 0}, Be32(static_cast<std::uint32_t>(image.size())), {0x01}}),
               true);
  int rejections = 0;
  for (std::size_t offset = 0; offset < image.size();) {
    auto ready = loader->Frames(1);
    ASSERT_EQ(ready.size(), 1u);
    ASSERT_EQ(ready[0].first, (Bytes{0x29, 0x01, 0x00, 0x00, 0x00}));
    const std::size_t len = std::min<std::size_t>(131072, image.size() - offset);
    Bytes block(image.begin() + static_cast<std::ptrdiff_t>(offset),
                image.begin() + static_cast<std::ptrdiff_t>(offset + len));
    const Bytes sum = Le32(Checksum(block));
    block.insert(block.end(), sum.begin(), sum.end());
    loader->SendRaw(block);
    auto result = loader->Frames(1, 3000);
    ASSERT_EQ(result.size(), 1u);
    ASSERT_EQ(result[0].first.at(0), 0x29);
    if (result[0].first.at(2) != 1) {
      ++rejections;
      continue;  // the same block again after the next ready report
    }
    std::uint32_t highest = 0;
    while (highest < offset + len) {
      auto ack = loader->Frames(1);
      ASSERT_EQ(ack.size(), 1u);
      ASSERT_EQ(ack[0].first.at(0), 0x08);
      highest = ack[0].first[1] | ack[0].first[2] << 8 | ack[0].first[3] << 16 |
                static_cast<std::uint32_t>(ack[0].first[4]) << 24;
    }
    offset += len;
  }
  EXPECT_EQ(rejections, 1);
  EXPECT_EQ(loader->Ask({0x15}, true), Bytes{0x16});
  EXPECT_EQ(loader->Ask({0x0B}, true), Bytes{0x0C});
  loader.reset();

  // The new firmware: the image is in the flash, the calibration item is gone.
  auto after = Connect(router, Mode::kNormal);
  ASSERT_TRUE(after);
  EXPECT_EQ(router.Partition("0:SBL1"), image);
  const auto dump = router.Dump();
  EXPECT_EQ(dump["flash"]["0:SBL1"]["size"], image.size());
  EXPECT_FALSE(dump["nv"].contains("20207"));
  EXPECT_TRUE(dump["nv"].contains("550"));
  EXPECT_NE(dump["versions"][0], cfg.versions[0]);
  EXPECT_TRUE(router.Violations().empty());
  router.Stop();
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/ports"));
}

}  // namespace
}  // namespace velto::sim::testing
