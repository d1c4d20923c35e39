/*
 * Tests the download.xml loader: the grammar helpers for numbers, lists and file names, loading
 * into DownloadServiceConfig, and WritePackageFolders. ConfigXml builds a document whose two path
 * items point at a chosen folder. The PackageFolder fixture writes three images of known size into
 * a TempFolder and, on each Load, writes download.xml beside them. Paths, sizes and byte totals in
 * the results are therefore predictable. One config object lives through each fixture test, so a
 * test can check what a later load does to the state an earlier one left.
 */
#include "config/download_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "config/xml_document.h"
#include "support/temp_folder.h"

namespace velto::config {
namespace {

using velto::testing::TempFolder;

// A download.xml with the given package folder and lists; the other items as shipped.
std::string ConfigXml(const std::string& folder, const std::string& files,
                      const std::string& urgent = "", const std::string& pairs = "1,nv/x") {
  // The same folder fills ITEM_VERSIONFILE_PATH and ITEM_NVFILE_PATH. The CRLFs, the //comment
  // line and the indented ITEM_RFNV list give the loader text it must skip or trim. The default
  // pairs value "1,nv/x" is one item number with one EFS path, so ITEM_EFS_RFNV_OVER6W fails a
  // load only when a test passes something else.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<phone><Info/><DOWNLOADBL>\r\n"
         "//comment\r\n<ITEM_MODE>0</ITEM_MODE><ITEM_NVOPTION>2</ITEM_NVOPTION>"
         "<ITEM_VERSIONFILE_PATH>" +
         folder +
         "</ITEM_VERSIONFILE_PATH>"
         "<ITEM_NVFILE_PATH>" +
         folder +
         "</ITEM_NVFILE_PATH>"
         "<ITEM_COMMONNV>550,22,23,1943,</ITEM_COMMONNV>"
         "<ITEM_RFNV>\r\n    6700,\r\n    6701</ITEM_RFNV>"
         "<ITEM_EFS_RFNV_OVER6W>" +
         pairs +
         "</ITEM_EFS_RFNV_OVER6W>"
         "<ITEM_DL_armprg>armprg.bin</ITEM_DL_armprg>"
         "<ITEM_HSUSB>1</ITEM_HSUSB>"
         "<ITEM_DOWNLOAD_FILElIST>" +
         files +
         "</ITEM_DOWNLOAD_FILElIST>"
         "<ITEM_DOWNLOAD_URGFLIELIST>" +
         urgent +
         "</ITEM_DOWNLOAD_URGFLIELIST>"
         "<ITEM_UFI>1</ITEM_UFI></DOWNLOADBL></phone>\r\n";
}

class PackageFolder : public ::testing::Test {
 protected:
  // rpm.mbn is 100 bytes, two.bin is 2 and one.bin is 1. The one-byte file falls below the
  // loader's 2-byte minimum and serves as the too-short image.
  void SetUp() override {
    folder.Write("rpm.mbn", std::string(100, 'r'));
    folder.Write("two.bin", "ab");
    folder.Write("one.bin", "a");
  }
  // Each call rewrites download.xml into the fixture folder and loads it into the shared config.
  // On false, config.error holds the reason.
  bool Load(const std::string& files, const std::string& urgent = "",
            const std::string& pairs = "1,nv/x") {
    const std::string file =
        folder.Write("download.xml", ConfigXml(folder.path().string(), files, urgent, pairs));
    return config.Load(file);
  }
  TempFolder folder;
  DownloadServiceConfig config;
};

TEST(DownloadConfigGrammar, Numbers) {
  struct Case {
    const char* text;
    std::int32_t value;
  };
  // Leading whitespace is skipped, including CR, LF and tab, and a sign is read. Parsing stops at
  // the first non-digit, so "-7x" gives -7. Text with no digits gives 0, and values out of range
  // clamp to the int32 limits, so 99999999999 gives 2147483647.
  const Case ints[] = {{"42", 42},
                       {"  \r\n\t-7x", -7},
                       {"+3", 3},
                       {"", 0},
                       {"abc", 0},
                       {"99999999999", 2147483647},
                       {"-99999999999", -2147483647 - 1}};
  for (const auto& c : ints) EXPECT_EQ(ParseConfigInt(c.text), c.value) << c.text;
  // The 0x prefix is optional and leading space is skipped, so "0x0e" and " 0E" both give 14. Text
  // with no hex digits gives 0.
  EXPECT_EQ(ParseConfigHex("0x0e"), 14u);
  EXPECT_EQ(ParseConfigHex(" 0E"), 14u);
  EXPECT_EQ(ParseConfigHex("zz"), 0u);
  // A trailing comma adds a final 0, giving five values from four numbers. Duplicates and order
  // are kept, as 6700 twice shows.
  EXPECT_EQ(ParseIntList("550,22,23,1943,"), (std::vector<std::int32_t>{550, 22, 23, 1943, 0}));
  EXPECT_EQ(ParseIntList("\r\n    6700,\r\n    6701,6700"),
            (std::vector<std::int32_t>{6700, 6701, 6700}));
}

TEST(DownloadConfigGrammar, PlainFileNames) {
  for (const char* good : {"rpm.mbn", "a..b", "9615-cdp-image-9615-cdp.yaffs2"}) {
    EXPECT_TRUE(IsPlainFileName(good)) << good;
  }
  // A name may contain ".." inside it, as "a..b" does. Empty, "." and "..", any '/' or '\', and
  // any ':' are refused, which covers both "C:x" and "file:stream".
  for (const char* bad : {"", ".", "..", "../rpm.mbn", "/etc/passwd", "a/b", "a\\b", "C:x",
                          "..\\..\\x", "file:stream"}) {
    EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  }
}

TEST(DownloadConfig, ShippedPackage) {
  // The package as delivered, with both folders filled in the way the start-up does.
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(std::string(VELTO_DEFAULT_PACKAGE_DIR) + "/download.xml"));
  // The shipped file has the path items unfilled, so both are filled first, as start-up does.
  ASSERT_TRUE(WritePackageFolders(doc, VELTO_DEFAULT_PACKAGE_DIR, VELTO_DEFAULT_PACKAGE_DIR));
  DownloadServiceConfig c;
  ASSERT_TRUE(c.Load(doc)) << c.error;
  EXPECT_TRUE(c.valid);
  EXPECT_EQ(c.nv_option, 2);
  EXPECT_EQ(c.package_folder, VELTO_DEFAULT_PACKAGE_DIR);
  EXPECT_EQ(c.save_lock_nv, 1);
  EXPECT_EQ(c.dvbh_certification, 0);
  // The shipped list gives four values here, while ConfigXml's "550,22,23,1943," gives a fifth 0.
  EXPECT_EQ(c.common_nv_items, (std::vector<std::int32_t>{550, 22, 23, 1943}));
  ASSERT_EQ(c.rf_nv_items.size(), 677u);
  // The list keeps repeats: 677 entries hold 655 distinct numbers, so 22 are repeats.
  EXPECT_EQ(std::set<std::int32_t>(c.rf_nv_items.begin(), c.rf_nv_items.end()).size(), 655u);
  EXPECT_EQ(c.rf_nv_items.front(), 6700);
  EXPECT_EQ(c.rf_nv_items.back(), 6861);
  ASSERT_EQ(c.lock_nv_items.size(), 29u);
  EXPECT_EQ(c.lock_nv_items.front(), 8000);
  EXPECT_EQ(c.lock_nv_items.back(), 8028);
  ASSERT_EQ(c.efs_rf_items.size(), 422u);
  EXPECT_EQ(c.efs_rf_items.front(), 20207);
  EXPECT_EQ(c.efs_rf_items.back(), 23764);
  ASSERT_EQ(c.efs_items_by_path.size(), 12u);
  EXPECT_EQ(c.efs_items_by_path[0].item, 67300);
  EXPECT_EQ(c.efs_items_by_path[0].path, "nv/item_files/mcs/tcxomgr/field_cal_params");
  EXPECT_EQ(c.efs_items_by_path[10].path, "nv/item_files/conf/mcs_tcxomgr.conf");
  EXPECT_EQ(c.efs_items_by_path[11].item, 90002);
  EXPECT_EQ(c.check_download_mode, 0);
  EXPECT_EQ(c.autorun_subsystem, 161);
  EXPECT_EQ(c.verify_subsystem, 163);
  EXPECT_EQ(c.certification_subsystem, 207);
  EXPECT_EQ(c.dvbh_efs_path, "brew/mod/cmla/");
  EXPECT_EQ(c.programmer_file, "armprg.bin");
  EXPECT_EQ(c.sahara_programmer, 0) << "the missing item reads armprg.bin, which parses as 0";
  EXPECT_EQ(c.high_speed_usb, 1);
  EXPECT_EQ(c.trust_mode, 1);
  EXPECT_EQ(c.overwrite_partition_table, 1);
  EXPECT_EQ(c.mac_command_selector, 3);
  EXPECT_EQ(c.ufi_device, 1);

  // The expected file_list in order, with each image's partition name. The urgent list must repeat
  // the first three.
  const std::vector<std::pair<std::string, std::string>> images = {
      {"rpm.mbn", "0:RPM"},
      {"sbl1.mbn", "0:SBL1"},
      {"sbl2.mbn", "0:SBL2"},
      {"dsp1.mbn", "0:DSP1"},
      {"dsp2.mbn", "0:DSP2"},
      {"appsboot.mbn", "0:APPSBL"},
      {"9615-cdp-image-9615-cdp.yaffs2", "0:SYSTEM"},
      {"9615-cdp-usr-image.usrfs.yaffs2", "0:USERDATA"},
      {"9615-cdp-kvodata-image.usrfs.yaffs2", "0:KVODATA"},
      {"efs.mbn", "0:EFS2"},
      {"9615-cdp-recovery-image-9615-cdp.yaffs2", "0:RECOVERYFS"},
      {"recovery-boot-oe-msm9615.img", "0:RECOVERY"},
      {"boot-oe-msm9615.img", "0:APPS"}};
  ASSERT_EQ(c.file_list.size(), images.size());
  ASSERT_EQ(c.urgent_file_list.size(), 3u);
  std::uintmax_t total = 0;
  for (std::size_t i = 0; i < images.size(); ++i) {
    const auto& e = c.file_list[i];
    const std::filesystem::path expected =
        std::filesystem::path(VELTO_DEFAULT_PACKAGE_DIR) / images[i].first;
    EXPECT_EQ(e.path, expected.string());
    EXPECT_EQ(e.size, std::filesystem::file_size(expected));
    EXPECT_EQ(e.partition_name, images[i].second);
    // Every shipped entry carries the same open code, flags and download type. Urgent entries
    // differ only in download_type 0.
    EXPECT_EQ(e.open_code, 0x0E);
    EXPECT_EQ(e.hd_file, 0);
    EXPECT_EQ(e.download_type, 4);
    EXPECT_EQ(e.open_multi_with_name, 1);
    total += e.size;
    if (i < 3) {
      const auto& u = c.urgent_file_list[i];
      EXPECT_EQ(u.path, e.path);
      EXPECT_EQ(u.partition_name, e.partition_name);
      EXPECT_EQ(u.download_type, 0);
      total += u.size;
    }
  }
  EXPECT_EQ(c.total_image_bytes, total) << "the three urgent images count again";
}

// Entries split on ';' and fields on ','. Four fields is the fewest accepted, and the sixth is the
// optional partition name. "0e" without 0x still reads as hex 14, and the same file may be listed
// twice.
TEST_F(PackageFolder, FileListEntries) {
  ASSERT_TRUE(Load("  rpm.mbn  ,0x0e,0,4,1,0:RPM; two.bin,0e,1,3,1; two.bin,0x0f,0,2;"))
      << config.error;
  ASSERT_EQ(config.file_list.size(), 3u);
  const auto& rpm = config.file_list[0];
  EXPECT_EQ(rpm.path, (folder.path() / "rpm.mbn").string()) << "spaces around the name are trimmed";
  EXPECT_EQ(rpm.size, 100u);
  EXPECT_EQ(rpm.open_code, 14);
  EXPECT_EQ(rpm.partition_name, "0:RPM");
  EXPECT_EQ(config.file_list[1].partition_name, "") << "five fields: no partition name";
  EXPECT_EQ(config.file_list[1].hd_file, 1);
  EXPECT_EQ(config.file_list[2].open_multi_with_name, 0) << "four fields";
  EXPECT_EQ(config.file_list[2].download_type, 2);
  // 100 for rpm.mbn plus 2 for each of the two two.bin entries gives 104, so a file listed twice
  // counts twice.
  EXPECT_EQ(config.total_image_bytes, 104u);
  EXPECT_TRUE(config.valid);
  // The trailing comma in ConfigXml's ITEM_COMMONNV gives the fifth value 0.
  EXPECT_EQ(config.common_nv_items, (std::vector<std::int32_t>{550, 22, 23, 1943, 0}));
  EXPECT_EQ(config.rf_nv_items, (std::vector<std::int32_t>{6700, 6701}));
}

TEST_F(PackageFolder, RefusedEntriesFailTheLoad) {
  struct Case {
    const char* files;
    const char* urgent;
    const char* pairs;
    const char* reason;
  };
  const std::string long_name = std::string(300, 'n');
  folder.Write("ok", "ok");
  // Each case pairs a refused input with a substring of the expected error. The urgent case shows
  // that the error names the list and a 1-based entry number. The last two show that a pair needs
  // a non-empty path after the comma.
  const Case cases[] = {
      {"one.bin,0x0e,0,4,1,0:X", "", "1,nv/x", "shorter than 2 bytes"},
      {"missing.bin,0x0e,0,4,1,0:X", "", "1,nv/x", "missing"},
      {"rpm.mbn,0x0e,0", "", "1,nv/x", "needs at least"},
      {"rpm.mbn", "", "1,nv/x", "needs at least"},
      {"rpm.mbn,0x0e,0,4,1", "two.bin,0x0e", "1,nv/x", "ITEM_DOWNLOAD_URGFLIELIST entry 1"},
      {"../rpm.mbn,0x0e,0,4,1", "", "1,nv/x", "not a plain file name"},
      {"/etc/passwd,0x0e,0,4,1", "", "1,nv/x", "not a plain file name"},
      {"..,0x0e,0,4,1", "", "1,nv/x", "not a plain file name"},
      {"sub/rpm.mbn,0x0e,0,4,1", "", "1,nv/x", "not a plain file name"},
      {"rpm.mbn,0x0e,0,4,1", "", "1,nv/x;2", "needs an item number and an EFS path"},
      {"rpm.mbn,0x0e,0,4,1", "", "1,nv/x;2,", "needs an item number and an EFS path"},
  };
  for (const auto& c : cases) {
    DownloadServiceConfig fresh;
    // Resetting to a fresh config keeps a state left by the previous case from deciding this one.
    config = fresh;
    EXPECT_FALSE(Load(c.files, c.urgent, c.pairs)) << c.files;
    EXPECT_FALSE(config.valid) << c.files;
    EXPECT_NE(config.error.find(c.reason), std::string::npos) << c.files << ": " << config.error;
  }
  // A name that would make the record's path longer than it can hold.
  const std::string deep_name(255 - folder.path().string().size(), 'x');
  folder.Write(deep_name, "xx");
  EXPECT_FALSE(Load(deep_name + ",0x0e,0,4,1"));
  EXPECT_NE(config.error.find("longer than 255"), std::string::npos) << config.error;
  folder.Write(deep_name.substr(1), "xx");
  EXPECT_TRUE(Load(deep_name.substr(1) + ",0x0e,0,4,1")) << "exactly 255 characters fit";
}

TEST_F(PackageFolder, ValidStatesFollowTheFile) {
  EXPECT_TRUE(Load("two.bin,0x0e,0,4,1;")) << "a trailing ';' adds no entry";
  EXPECT_TRUE(config.valid);
  EXPECT_EQ(config.file_list.size(), 1u);

  // A file without DOWNLOADBL, or none at all: no error, validity unchanged.
  DownloadServiceConfig c;
  // A document without DOWNLOADBL, or a missing file, loads without error and leaves valid as it
  // was.
  EXPECT_TRUE(c.Load(folder.Write("other.xml", "<phone><Info/></phone>")));
  EXPECT_FALSE(c.valid);
  EXPECT_TRUE(c.Load(folder / "missing.xml"));
  EXPECT_FALSE(c.valid);

  // An empty package folder fails.
  EXPECT_FALSE(c.Load(folder.Write("empty.xml", ConfigXml("", "two.bin,0x0e,0,4,1"))));
  EXPECT_FALSE(c.valid);
  EXPECT_NE(c.error.find("ITEM_VERSIONFILE_PATH"), std::string::npos);

  // A failed load after a good one leaves valid false.
  EXPECT_FALSE(Load("one.bin,0x0e,0,4,1"));
  EXPECT_FALSE(config.valid);
}

TEST_F(PackageFolder, HostileDocumentsAreSurvived) {
  // Garbage, deep nesting inside DOWNLOADBL and a truncated file: no crash, nothing valid.
  std::string deep = "<phone><DOWNLOADBL><ITEM_MODE>";
  // 100000 nested <x> inside ITEM_MODE test deep nesting inside an item the loader reads.
  for (int i = 0; i < 100000; ++i) deep += "<x>";
  const std::string cases[] = {
      std::string("\xFF\xFE\x00\xD8<\0", 6),
      deep,
      // Cut inside the path items: what the rest reads then depends on the cut, not on where the
      // test's temporary folder happens to live.
      ConfigXml("/no/such/package/folder", "rpm.mbn,0x0e,0,4,1").substr(0, 300),
      "<phone><DOWNLOADBL></DOWNLOADBL></phone>",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    DownloadServiceConfig c;
    c.Load(folder.Write("hostile.xml", cases[i]));
    EXPECT_FALSE(c.valid) << "case " << i;
  }
}

TEST_F(PackageFolder, WritePackageFoldersFillsBothPathItems) {
  const std::string file = folder.Write("download.xml", ConfigXml("", "two.bin,0x0e,0,4,1"));
  CXmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(file));
  // The backup folder carries an '&' so the save must escape it. Loading the saved file must then
  // give it back as written.
  ASSERT_TRUE(WritePackageFolders(doc, folder.path().string(), "/backup & more"));
  ASSERT_TRUE(doc.SaveFile(file));
  DownloadServiceConfig c;
  ASSERT_TRUE(c.Load(file)) << c.error;
  EXPECT_EQ(c.package_folder, folder.path().string());
  EXPECT_EQ(c.backup_root_folder, "/backup & more");
  // The file on disk holds the escaped form, while the loaded value is the plain one.
  EXPECT_NE(TempFolder::Read(file).find("/backup &amp; more"), std::string::npos);
}

}  // namespace
}  // namespace velto::config
