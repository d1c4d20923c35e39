// The package the build generated (or was given): the twenty files with the headers the
// flashing code and the update worker expect.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace velto::config {
namespace {

#ifndef VELTO_SAMPLE_VERSION_KEY
// An empty key means the package was supplied at configure time, and both tests skip.
#define VELTO_SAMPLE_VERSION_KEY ""
#endif

// Only the generated sample is known byte for byte; a package given at configure time is not.
constexpr std::string_view kSampleKey = VELTO_SAMPLE_VERSION_KEY;

// Reads a whole file from the default package folder into a string.
std::string PackageFile(const char* name) {
  return velto::testing::TempFolder::Read(
      (std::filesystem::path(VELTO_DEFAULT_PACKAGE_DIR) / name).string());
}

// Each case checks `magic` at byte offset `at`. Size is asserted first, so a short file fails by
// name before the comparison.
TEST(SamplePackage, HoldsTheTwentyFilesWithPlausibleHeaders) {
  if (kSampleKey.empty()) GTEST_SKIP() << "the package was given, not generated";
  struct Case {
    const char* name;
    std::size_t at;
    std::string_view magic;
  };
  const Case cases[] = {
      {"9615-cdp-image-9615-cdp.yaffs2", 0, std::string_view("\3\0\0\0\1\0\0\0", 8)},
      {"9615-cdp-recovery-image-9615-cdp.yaffs2", 0, std::string_view("\3\0\0\0", 4)},
      {"9615-cdp-usr-image.usrfs.yaffs2", 0, std::string_view("\3\0\0\0", 4)},
      {"9615-cdp-kvodata-image.usrfs.yaffs2", 0, std::string_view("\3\0\0\0", 4)},
      {"appsboot.mbn", 4, std::string_view("\3\0\0\0\x28\0\0\0", 8)},
      {"armprg.bin", 4, std::string_view("\3\0\0\0\x28\0\0\0", 8)},
      {"narmprg.bin", 4, std::string_view("\3\0\0\0\x28\0\0\0", 8)},
      {"boot-oe-msm9615.img", 0, "ANDROID!"},
      {"recovery-boot-oe-msm9615.img", 0, "ANDROID!"},
      {"dsp1.mbn", 0,
       "\x7F"
       "ELF"},
      {"dsp2.mbn", 0,
       "\x7F"
       "ELF"},
      {"efs.mbn", 4, std::string_view("\3\0\0\0", 4)},
      {"partition.mbn", 0, "\xAA\x73\xEE\x55\xDB\xBD\x5E\xE3"},
      {"rpm.mbn", 4, std::string_view("\3\0\0\0", 4)},
      {"sbl1.mbn", 0, "\xD1\xDC\x4B\x84\x34\x10\xD7\x73"},
      {"sbl2.mbn", 4, std::string_view("\3\0\0\0", 4)},
      {"SCSI.exe", 0, "MZ"},
      {"setup.exe", 0, "MZ"},
      {"setupOLD.exe", 0, "MZ"},
      {"download.xml", 0, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<phone"},
  };
  for (const auto& c : cases) {
    const std::string bytes = PackageFile(c.name);
    ASSERT_GE(bytes.size(), c.at + c.magic.size()) << c.name;
    EXPECT_EQ(std::string_view(bytes).substr(c.at, c.magic.size()), c.magic) << c.name;
    if (std::string_view(c.name).ends_with(".yaffs2")) {
      // 2048 + 64 = 2112, so a yaffs2 image of 100 chunks is 211200 bytes.
      EXPECT_EQ(bytes.size() % (2048 + 64), 0u) << c.name << " is whole chunks with spare areas";
    }
  }
  EXPECT_LE(PackageFile("partition.mbn").size(), 1024u);
}

// The whole key must end inside the first window. A 16-byte key at offset 1000 ends at 1016 and
// passes, while one at offset 1010 ends at 1026 and fails.
TEST(SamplePackage, EfsImageCarriesTheVersionKeyInItsFirstWindow) {
  if (kSampleKey.empty()) GTEST_SKIP() << "the package was given, not generated";
  // The update worker searches whole 1024-byte windows for the key.
  const std::string efs = PackageFile("efs.mbn");
  ASSERT_GE(efs.size(), 1024u);
  const std::size_t at = efs.find(kSampleKey);
  ASSERT_NE(at, std::string::npos);
  EXPECT_LE(at + kSampleKey.size(), 1024u);
}

}  // namespace
}  // namespace velto::config
