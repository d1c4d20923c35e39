// The work folder and the backup folder inside it in a temporary folder other users share: a
// folder someone else could have written into (and planted a saved calibration copy in) is
// refused before anything is written into or read from it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "host/work_folder.h"
#include "host_temp_folder.h"
#include "platform/package_resources.h"

namespace velto::host {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;

TEST(PrivateWorkFolder, AFolderOthersCouldWriteIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    const char* what;
    mode_t work_mode;
    bool backup_is_link;  // backup/ a link to a folder elsewhere
    const char* refused;  // the folder the error names, under the temporary folder; empty: used
  };
  const Case cases[] = {
      {"a private work folder", 0700, false, ""},
      {"a work folder others may write into", 0777, false, "VeltoUpdate"},
      {"a backup folder that is a link", 0700, true, "VeltoUpdate/backup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder temp;
    const fs::path work = temp.path() / "VeltoUpdate";
    fs::create_directory(work);
    ::chmod(work.c_str(), c.work_mode);
    // What another user could have left there: a saved copy for the next update to write.
    fs::create_directories(work / "planted" / "SaveNV");
    test::WriteFile(work / "planted" / "SaveNV" / "Channel0.nv", "another user's records");
    if (c.backup_is_link) fs::create_directory_symlink(work / "planted", work / "backup");

    std::string error;
    const fs::path backup = MakeBackupFolder(temp.path(), error);
    auto package = platform::MakeEmbeddedPackage();
    WorkFolder prepared;
    std::string package_error;
    const bool package_written = PrepareWorkFolder(
        *package, temp.path(), [](const std::string&, std::string&) { return true; }, prepared,
        package_error);
    if (*c.refused == '\0') {
      EXPECT_EQ(backup, work / "backup") << error;
      EXPECT_TRUE(package_written) << package_error;
      struct stat st {};
      ASSERT_EQ(::lstat(backup.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      continue;
    }
    EXPECT_TRUE(backup.empty());
    EXPECT_NE(error.find((temp.path() / c.refused).string() + " "), std::string::npos) << error;
    EXPECT_NE(error.find("set TMPDIR"), std::string::npos) << error;
    // Nothing went in through it and nothing of it was taken.
    EXPECT_EQ(std::distance(fs::directory_iterator(work / "planted"), fs::directory_iterator()), 1);
    EXPECT_EQ(test::ReadFile(work / "planted" / "SaveNV" / "Channel0.nv"),
              "another user's records");
    if (!c.backup_is_link) {
      EXPECT_FALSE(package_written);
      EXPECT_NE(package_error.find(work.string()), std::string::npos) << package_error;
      EXPECT_FALSE(fs::exists(work / "download.xml"));
      EXPECT_FALSE(fs::exists(work / "backup"));
    }
  }
}

}  // namespace
}  // namespace velto::host
