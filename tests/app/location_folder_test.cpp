// The backup folder each router of update --all keeps under the backup home, named by its place:
// no two places share one (the folder of one router was once flashed from another's), the
// names stay readable and short, and a saved copy an earlier version left under the old name
// reaches its router's new folder only where whose it is can be told.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "app/router_places.h"
#include "support/temp_folder.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

TEST(LocationFolderName, NoTwoPlacesShareAFolder) {
  const std::vector<std::string> places = {
      "1-1.3", "1-1.3.2", "3-2.1.4", "1-1:2", "1-1;2", "1-1_2", "1-1 2", "1-1/2", "1-1\\2", ".",
      "..", "...", ".hidden", "", "Port_#0001.Hub_#0004", "port_#0001.hub_#0004", "ABC", "abc",
      "a\xc3\xa9", "a\xc3\xa8", std::string(200, 'x'), std::string(200, 'x') + "y",
      std::string("1-1\0"
                  "2",
                  5),
      "1-1.3.velto-new",
      // What another place's name looks like, taken as a place itself.
      LocationFolderName("1-1:2"), "at_.", "1-1_2_" + std::string(8, '0')};
  std::set<std::string> seen;
  for (const auto& place : places) {
    SCOPED_TRACE("place '" + place + "'");
    const std::string name = LocationFolderName(place);
    ASSERT_FALSE(name.empty());
    EXPECT_LE(name.size(), 49u);
    EXPECT_NE(name.front(), '.') << name;
    for (const char c : name) {
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')
          << name;
    }
    // Distinct even where the file system ignores case.
    EXPECT_TRUE(seen.insert(Lower(name)).second) << name << " is another place's too";
  }
  // Plain places (a Linux USB path) keep the name earlier versions gave them; others stay
  // readable.
  EXPECT_EQ(LocationFolderName("1-1.3"), "1-1.3");
  EXPECT_EQ(LocationFolderName("1-1.3.2"), EarlierLocationFolderName("1-1.3.2"));
  EXPECT_EQ(LocationFolderName("1-1:2").rfind("1-1_2_", 0), 0u) << LocationFolderName("1-1:2");
  EXPECT_EQ(LocationFolderName("Port_#0001.Hub_#0004").rfind("Port__0001.Hub__0004_", 0), 0u);
  EXPECT_EQ(EarlierLocationFolderName("1-1:2"), EarlierLocationFolderName("1-1;2"));
}

TEST(LocationBackupFolder, TakesOverAnEarlierFolderOnlyWhenItsOwnerIsKnown) {
  const std::string place = "1-1:2";
  const std::string earlier = EarlierLocationFolderName(place);  // 1-1_2
  const std::string name = LocationFolderName(place);
  struct Case {
    const char* what;
    bool saved_copy;                  // the earlier folder holds SaveNV/Channel0.nv
    bool earlier_link;                // the earlier name is a link to such a folder
    bool new_exists;                  // the new folder exists already
    std::vector<std::string> others;  // the other places of the run
    bool moved;
    const char* note;  // in the note; empty: no note
  };
  const Case cases[] = {
      {"a saved copy under the earlier name", true, false, false, {"1-1.3"}, true, "is now in"},
      {"the new folder exists already", true, false, true, {}, false, ""},
      {"an earlier folder without a saved copy", false, false, false, {}, false, ""},
      {"another router of the run had the same earlier name",
       true,
       false,
       false,
       {"1-1;2"},
       false,
       "whose it is cannot be told"},
      {"a link under the earlier name", true, true, false, {}, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TempFolder temp("velto-places");
    const fs::path home = temp.path() / "backup";
    const fs::path old = home / earlier;
    const fs::path holder = c.earlier_link ? temp.path() / "elsewhere" : old;
    fs::create_directories(home);
    fs::create_directories(holder / "SaveNV");
    std::ofstream(holder / "Channel0.nv") << "backup";
    if (c.saved_copy) std::ofstream(holder / "SaveNV" / "Channel0.nv") << "saved";
    if (c.earlier_link) {
      std::error_code ec;
      fs::create_directory_symlink(holder, old, ec);
      if (ec) {
        std::cout << "[  SKIPPED ] " << c.what << ": no links here (" << ec.message() << ")\n";
        continue;
      }
    }
    if (c.new_exists) fs::create_directories(home / name);
    std::vector<std::string> present = c.others;
    present.push_back(place);

    std::string note;
    const fs::path folder = LocationBackupFolder(home, place, present, note);
    EXPECT_EQ(folder, home / name);
    EXPECT_EQ(fs::exists(folder / "SaveNV" / "Channel0.nv"), c.moved);
    EXPECT_EQ(fs::exists(fs::symlink_status(old)), !c.moved) << "the earlier folder";
    if (*c.note == '\0') {
      EXPECT_TRUE(note.empty()) << note;
    } else {
      EXPECT_NE(note.find(c.note), std::string::npos) << note;
      EXPECT_NE(note.find(old.string()), std::string::npos) << note;
    }
    // Once taken over, it is the place's own: the next run finds it there and moves nothing.
    std::string again;
    EXPECT_EQ(LocationBackupFolder(home, place, present, again), home / name);
    EXPECT_TRUE(again.empty() || !c.moved) << again;
  }

  // A place whose name did not change has nothing to take over.
  const TempFolder temp("velto-places");
  std::string note;
  EXPECT_EQ(LocationBackupFolder(temp.path(), "1-1.3", {"1-1.3"}, note), temp.path() / "1-1.3");
  EXPECT_TRUE(note.empty());
}

}  // namespace
}  // namespace velto::app
