// The work folder under a temporary folder other users share: made 0700 and used only when it is
// a real folder of this user that nobody else may write into. Real folders, links and owners.
#include "platform/private_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "support/temp_folder.h"

namespace velto::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// A user id no account of a test machine has.
constexpr uid_t kOtherUser = 54321;

// What lstat saw at a path; all fields stay false or zero when nothing is there.
struct Found {
  bool exists = false;
  bool is_link = false;
  mode_t mode = 0;
  uid_t owner = 0;
};

// lstat reports a link itself rather than its target. The 07777 mask keeps the permission, setuid,
// setgid and sticky bits and drops the file type, so 01777 reads as the 1777 in the error.
Found Look(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, S_ISLNK(st.st_mode), st.st_mode & 07777, st.st_uid};
}

TEST(PrivateFolder, IsMadeOrTakenOnlyAsTheUsersOwn) {
  // Only root can hand a folder to another uid, so the other-user case depends on this.
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    // Builds what has the name (nothing: the folder is made). Returns false when the case cannot
    // be built here.
    std::function<bool(const fs::path& name, const fs::path& elsewhere)> build;
    bool name_with_separator;
    bool accepted;
    const char* says;  // in the error
  };
  // chmod after create_directory sets the exact mode whatever the umask.
  const auto folder = [](mode_t mode) {
    return [mode](const fs::path& name, const fs::path&) {
      fs::create_directory(name);
      return ::chmod(name.c_str(), mode) == 0;
    };
  };
  // A 0755 folder is accepted and then tightened to 0700. Any folder that others or the group may
  // write into is refused, sticky bit or not.
  const Case cases[] = {
      {"nothing yet", [](const fs::path&, const fs::path&) { return true; }, false, true, ""},
      {"the user's own 0700 folder", folder(0700), false, true, ""},
      {"the user's own folder others may read", folder(0755), false, true, ""},
      {"one others may write into", folder(0777), false, false,
       "may be written by other users (mode 0777)"},
      {"one the user's group may write into", folder(0770), false, false,
       "may be written by other users (mode 0770)"},
      {"a shared folder with the sticky bit", folder(01777), false, false,
       "may be written by other users (mode 1777)"},
      {"a link to a private folder of the user's",
       [](const fs::path& name, const fs::path& elsewhere) {
         fs::create_directory(elsewhere);
         ::chmod(elsewhere.c_str(), 0700);
         fs::create_directory_symlink(elsewhere, name);
         return true;
       },
       false, false, "is not a folder of its own"},
      {"the same link named with a trailing separator",
       [](const fs::path& name, const fs::path& elsewhere) {
         fs::create_directory(elsewhere);
         ::chmod(elsewhere.c_str(), 0700);
         fs::create_directory_symlink(elsewhere, name);
         return true;
       },
       true, false, "is not a folder of its own"},
      {"a link to nowhere",
       [](const fs::path& name, const fs::path& elsewhere) {
         fs::create_directory_symlink(elsewhere, name);
         return true;
       },
       false, false, "is not a folder of its own"},
      {"a file",
       [](const fs::path& name, const fs::path&) {
         std::ofstream(name) << "x";
         return true;
       },
       false, false, "is not a folder of its own"},
      {"another user's private folder",
       [root](const fs::path& name, const fs::path&) {
         if (!root) return false;
         fs::create_directory(name);
         // A group of -1 leaves the group unchanged.
         return ::chmod(name.c_str(), 0700) == 0 && ::chown(name.c_str(), kOtherUser, -1) == 0;
       },
       false, false, "belongs to another user (uid 54321)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh temporary folder, so no case sees what another built.
    TempFolder temp("velto-private");
    const fs::path name = temp.path() / "VeltoUpdate";
    const fs::path elsewhere = temp.path() / "elsewhere";
    // A builder returns false only when the case needs root and the test is not running as root.
    if (!c.build(name, elsewhere)) {
      std::cout << "[  SKIPPED ] " << c.what << ": building it needs root\n";
      continue;
    }
    const Found before = Look(name);
    const Found target_before = Look(elsewhere);
    std::string error;
    const bool accepted = MakePrivateFolder(c.name_with_separator ? name / "" : name, error);
    EXPECT_EQ(accepted, c.accepted) << error;
    const Found after = Look(name);
    if (c.accepted) {
      EXPECT_TRUE(error.empty()) << error;
      EXPECT_TRUE(after.exists && !after.is_link);
      // Even a 0755 folder ends at 0700 and owned by the effective user.
      EXPECT_EQ(after.mode, 0700u);
      EXPECT_EQ(after.owner, ::geteuid());
      continue;
    }
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // A refusal must name the folder and point to TMPDIR.
    EXPECT_NE(error.find(name.string()), std::string::npos) << "names the folder: " << error;
    EXPECT_NE(error.find("set TMPDIR to a folder of your own"), std::string::npos) << error;
    // Refused as found: neither it nor what a link leads to is changed.
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.owner, before.owner);
    EXPECT_EQ(after.is_link, before.is_link);
    // A refused link must not have created or altered its target.
    EXPECT_EQ(Look(elsewhere).exists, target_before.exists) << "made through the link";
    EXPECT_EQ(Look(elsewhere).mode, target_before.mode);
  }
}

}  // namespace
}  // namespace velto::platform
