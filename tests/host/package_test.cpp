// The package inside the program and the work folder it is written to at every start.
#include <gtest/gtest.h>

#include <map>

#include "config/download_config.h"
#include "config/xml_document.h"
#include "host/package_folder.h"
#include "host/package_table.h"
#include "host/work_folder.h"
#include "host_temp_folder.h"
#include "platform/path_text.h"

namespace velto::host {
namespace {

namespace fs = std::filesystem;
using platform::kMaxPathUnits;
using platform::PathText;
using test::ReadFile;
using test::TempFolder;

// A package in memory, for packages the build does not make: one file missing, a broken
// download.xml.
class MemoryPackage final : public platform::PackageResources {
 public:
  // Each built package file is loaded into the map under its id, so a test can erase an entry or
  // replace its bytes to make a package the build never produces.
  MemoryPackage() {
    for (const auto& f : kPackageFiles) {
      files[f.id] = ReadFile(test::BuildPackageFolder() / std::string(f.name));
    }
  }
  // The span points into the map's string, so it stays valid only while that entry is left alone.
  // An id that is not present gives nullopt, and PrepareWorkFolder reports that as "lacks <name>".
  std::optional<std::span<const std::uint8_t>> Find(int id) override {
    const auto it = files.find(id);
    if (it == files.end()) return std::nullopt;
    return std::span(reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size());
  }
  std::map<int, std::string> files;
};

// This opens the XML, enters DOWNLOADBL and returns the text of the named child. A missing item or
// a file that cannot be read is recorded as a test failure instead of stopping the test.
std::string ItemText(const fs::path& xml, const char* item) {
  config::CXmlDocument doc;
  EXPECT_TRUE(doc.LoadFile(PathText(xml)));
  EXPECT_TRUE(doc.FindChild("DOWNLOADBL") && doc.EnterChild() && doc.FindChild(item));
  return doc.GetChildText();
}

// This adapts DownloadServiceConfig to a ConfigLoader: success needs both a successful Load and a
// valid result, and the error text is copied either way. The lambda holds cfg by reference, so cfg
// must outlive the loader.
ConfigLoader RealLoad(config::DownloadServiceConfig& cfg) {
  return [&cfg](const std::string& path, std::string& error) {
    const bool ok = cfg.Load(path) && cfg.valid;
    error = cfg.error;
    return ok;
  };
}

TEST(EmbeddedPackage, ExtractsTheTwentyFilesByteForByte) {
  TempFolder temp;
  auto package = platform::MakeEmbeddedPackage();
  std::string error;
  ASSERT_TRUE(ExtractPackage(*package, temp.path(), error)) << error;
  for (const auto& f : kPackageFiles) {
    const std::string built = ReadFile(test::BuildPackageFolder() / std::string(f.name));
    ASSERT_FALSE(built.empty()) << f.name;
    EXPECT_TRUE(ReadFile(temp.path() / std::string(f.name)) == built) << f.name;
  }
  // Exactly twenty entries shows the extraction writes nothing beyond the package files.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 20);
}

TEST(WorkFolder, IsCreatedFilledPointedAtAndLoaded) {
  TempFolder temp;
  auto package = platform::MakeEmbeddedPackage();
  config::DownloadServiceConfig cfg;
  WorkFolder work;
  std::string error;
  ASSERT_TRUE(PrepareWorkFolder(*package, temp.path(), RealLoad(cfg), work, error)) << error;

  // The empty last component gives the path a trailing separator, so the folder text ends in one,
  // as the checks below expect.
  const fs::path expected = temp.path() / "VeltoUpdate" / "";
  EXPECT_EQ(work.folder, expected);
  EXPECT_EQ(work.config_file, expected / "download.xml");
  const std::string folder_text = PathText(expected);
#ifdef _WIN32
  EXPECT_TRUE(folder_text.ends_with("\\VeltoUpdate\\")) << folder_text;
  EXPECT_EQ(folder_text.find('/'), std::string::npos) << folder_text;
#else
  EXPECT_TRUE(folder_text.ends_with("/VeltoUpdate/")) << folder_text;
#endif
  EXPECT_EQ(ItemText(work.config_file, "ITEM_VERSIONFILE_PATH"), folder_text);
  EXPECT_EQ(ItemText(work.config_file, "ITEM_NVFILE_PATH"), folder_text);
  EXPECT_TRUE(cfg.valid);
  EXPECT_EQ(cfg.package_folder, folder_text);
  EXPECT_EQ(cfg.file_list.size(), 13u);
}

TEST(WorkFolder, IsReusedAndEveryFileWrittenAgain) {
  TempFolder temp;
  auto package = platform::MakeEmbeddedPackage();
  config::DownloadServiceConfig first;
  WorkFolder work;
  std::string error;
  ASSERT_TRUE(PrepareWorkFolder(*package, temp.path(), RealLoad(first), work, error)) << error;
  // What an earlier start (or anyone) left: a cut image, a download.xml pointing elsewhere.
  test::WriteFile(work.folder / "rpm.mbn", "cut");
  std::string xml = ReadFile(work.config_file);
  const std::string folder_text = PathText(work.folder);
  // Each search starts again from the beginning. The loop still ends, because "elsewhere" cannot
  // contain a folder text that ends in "VeltoUpdate" plus a separator.
  for (auto at = xml.find(folder_text); at != std::string::npos; at = xml.find(folder_text)) {
    xml.replace(at, folder_text.size(), "elsewhere");
  }
  test::WriteFile(work.config_file, xml);

  config::DownloadServiceConfig second;
  // The second preparation writes every file and download.xml again, so the cut image and the
  // foreign paths are both replaced.
  ASSERT_TRUE(PrepareWorkFolder(*package, temp.path(), RealLoad(second), work, error)) << error;
  EXPECT_TRUE(ReadFile(work.folder / "rpm.mbn") ==
              ReadFile(test::BuildPackageFolder() / "rpm.mbn"));
  EXPECT_EQ(ItemText(work.config_file, "ITEM_VERSIONFILE_PATH"), folder_text);
  EXPECT_EQ(second.package_folder, folder_text);
}

TEST(WorkFolder, RefusesPathsThatDoNotFitInsteadOfCuttingThem) {
  TempFolder temp;
  auto package = platform::MakeEmbeddedPackage();
  // This loader fails the test if it is ever called, which proves the refusals happen before any
  // configuration is loaded.
  const auto never = [](const std::string&, std::string&) {
    ADD_FAILURE() << "loaded a configuration of a refused folder";
    return false;
  };
  WorkFolder work;
  std::string error;

  // The work folder itself is longer than the request's fields.
  const fs::path too_long = temp.path() / std::string(240, 'f');
  EXPECT_FALSE(PrepareWorkFolder(*package, too_long, never, work, error));
  EXPECT_NE(error.find("work folder"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(too_long));

  // The folder fits but not with the longest file name in it: nothing is written cut short.
  const std::size_t room = kMaxPathUnits - PathText(temp.path() / "VeltoUpdate" / "").size();
  const fs::path deep = temp.path() / std::string(room - 20, 'd');
  fs::create_directories(deep);
  EXPECT_FALSE(PrepareWorkFolder(*package, deep, never, work, error));
  EXPECT_NE(error.find("9615-cdp-image-9615-cdp.yaffs2"), std::string::npos) << error;
  // The work folder is created but stays empty: every name is checked before any file is written,
  // even names short enough to fit.
  EXPECT_TRUE(fs::is_empty(deep / "VeltoUpdate"));
}

TEST(WorkFolder, RefusesAPackageThatIsNotWhole) {
  TempFolder temp;
  const auto load = [](const std::string&, std::string&) { return true; };
  WorkFolder work;
  std::string error;

  MemoryPackage lacking;
  lacking.files.erase(147);  // rpm.mbn
  EXPECT_FALSE(PrepareWorkFolder(lacking, temp.path(), load, work, error));
  EXPECT_NE(error.find("lacks rpm.mbn"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(temp.path() / "VeltoUpdate" / "rpm.mbn"));

  MemoryPackage broken;
  // The document never closes ITEM_MODE or DOWNLOADBL, and it is refused even though the loader
  // would accept anything.
  broken.files[kDownloadXmlId] = "<?xml version=\"1.0\"?><phone><DOWNLOADBL><ITEM_MODE>0</phone>";
  EXPECT_FALSE(PrepareWorkFolder(broken, temp.path(), load, work, error));
  EXPECT_NE(error.find("not well formed"), std::string::npos) << error;
}

TEST(PackageFolder, IsCheckedAndReadLikeTheBuiltInOne) {
  TempFolder source;
  TempFolder temp;
  auto embedded = platform::MakeEmbeddedPackage();
  std::string error;
  ASSERT_TRUE(ExtractPackage(*embedded, source.path(), error)) << error;
  test::WriteFile(source.path() / "notes.txt", "not a package file");
  fs::remove(source.path() / "setupOLD.exe");
  fs::remove(source.path() / "efs.mbn");

  PackageFolder folder(source.path());
  std::vector<std::string> extra;
  EXPECT_FALSE(folder.Check(error, extra));
  // The missing names are listed in name order, and an unknown file is reported apart in extra.
  EXPECT_NE(error.find("lacks 2 of the twenty package files: efs.mbn setupOLD.exe"),
            std::string::npos)
      << error;
  EXPECT_EQ(extra, std::vector<std::string>{"notes.txt"});

  // Extracting again over the folder restores the two files and leaves notes.txt where it is. The
  // Check that follows passes anyway, so an extra file alone does not fail a folder, and it is
  // never copied into the work folder.
  ASSERT_TRUE(ExtractPackage(*embedded, source.path(), error)) << error;
  ASSERT_TRUE(folder.Check(error, extra)) << error;
  config::DownloadServiceConfig cfg;
  WorkFolder work;
  ASSERT_TRUE(PrepareWorkFolder(folder, temp.path(), RealLoad(cfg), work, error)) << error;
  EXPECT_TRUE(ReadFile(work.folder / "efs.mbn") == ReadFile(source.path() / "efs.mbn"));
  EXPECT_FALSE(fs::exists(work.folder / "notes.txt"));
}

}  // namespace
}  // namespace velto::host
