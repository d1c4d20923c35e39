// Reading and writing files among hostile neighbours, with real links, FIFOs and devices in a
// temporary folder: a reader takes only regular files of a bounded size and never waits; a writer
// replaces what has the name, never writes through it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/bounded_file.h"
#include "platform/durable_file.h"
#include "support/guarded_fifo.h"
#include "support/temp_folder.h"

namespace velto::platform {
namespace {

namespace fs = std::filesystem;
using testing::GuardedFifo;
using testing::TempFolder;

// Views the text's bytes without copying; valid only while the string lives.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The names in a folder, hidden ones included: a writer leaves nothing of its own behind.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  // directory_iterator skips "." and "..", and the list is sorted so that comparisons do not
  // depend on listing order.
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(BoundedFile, ReadsOnlyRegularFilesWithinTheBound) {
  TempFolder dir("velto-bounded");
  const fs::path file = dir.Write("file", "twelve bytes");
  fs::create_directory(dir.path() / "folder");
  fs::create_symlink(file, dir.path() / "link");
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  const fs::path sparse = dir.path() / "sparse";
  dir.Write("sparse", "");
  // Growing an empty file makes it sparse, so its size can exceed the bound without using disk
  // space.
  fs::resize_file(sparse, 1ull << 32);  // 4 GiB that take no room
  GuardedFifo fifo(dir.path() / "fifo");
  // The FIFO exists only if it could be made here; without it the FIFO case could not run.
  ASSERT_TRUE(fifo.made());

  struct Case {
    const char* what;
    fs::path path;
    std::uint64_t bound;
    FinalLink link;
    int error_number;  // 0: read
    const char* says;
  };
  // A regular file reads even under kRefuse, since the refusal applies only to a final link. The 4
  // GiB file is reported by its full size against a 1 MiB bound. A dangling link gives ENOENT even
  // when followed.
  const Case cases[] = {
      {"a regular file", file, 12, FinalLink::kRefuse, 0, ""},
      {"a link followed", dir.path() / "link", 12, FinalLink::kFollow, 0, ""},
      {"a link refused", dir.path() / "link", 12, FinalLink::kRefuse, ELOOP,
       "is a symbolic link, not a regular file"},
      {"one byte over the bound", file, 11, FinalLink::kFollow, EFBIG,
       "has 12 bytes, more than the 11 it may have"},
      {"4 GiB", sparse, 1u << 20, FinalLink::kFollow, EFBIG, "has 4294967296 bytes"},
      {"a FIFO", fifo.path(), 1u << 20, FinalLink::kFollow, EINVAL,
       "is a FIFO (named pipe), not a regular file"},
      {"an endless device", "/dev/zero", 1u << 20, FinalLink::kFollow, EINVAL,
       "/dev/zero is a character device, not a regular file"},
      {"a folder", dir.path() / "folder", 1u << 20, FinalLink::kFollow, EISDIR,
       "is a folder, not a regular file"},
      {"a dangling link", dir.path() / "dangling", 1u << 20, FinalLink::kFollow, ENOENT,
       "No such file or directory"},
      {"nothing", dir.path() / "missing", 1u << 20, FinalLink::kFollow, ENOENT,
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts non-empty and with -1 so that a failure is seen to clear the output and to set the
    // number.
    std::vector<std::uint8_t> out{1, 2, 3};
    std::string error;
    int number = -1;
    const bool ok = ReadBoundedFile(c.path, c.bound, c.link, out, error, &number);
    // Success is expected exactly for the cases with error number 0.
    EXPECT_EQ(ok, c.error_number == 0) << error;
    if (ok) {
      EXPECT_EQ(std::string(out.begin(), out.end()), "twelve bytes");
      continue;
    }
    EXPECT_EQ(number, c.error_number) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    // A refused read leaves no partial or stale content behind.
    EXPECT_TRUE(out.empty());
  }
  EXPECT_FALSE(fifo.released()) << "the reader waited on the FIFO";
}

TEST(ReplacingWrite, ReplacesLinksAndFilesWithOtherNamesInsteadOfWritingThroughThem) {
  TempFolder dir("velto-replace");
  const fs::path outside = dir.path() / "outside";
  fs::create_directory(outside);
  const fs::path victim = outside / "victim";
  dir.Write("outside/victim", "precious");
  const fs::path folder = dir.path() / "package";
  fs::create_directory(folder);
  fs::create_symlink(victim, folder / "link");
  fs::create_symlink(outside / "planted", folder / "dangling");
  // The hard link shares the victim's file, so writing into it in place would change the victim.
  fs::create_hard_link(victim, folder / "hard");

  // Every kind of name, including one not yet present, must end up as a fresh regular file rather
  // than being written through.
  for (const char* name : {"link", "dangling", "hard", "new"}) {
    SCOPED_TRACE(name);
    std::string error;
    ASSERT_TRUE(WriteFileReplacing(folder / name, Bytes("package bytes"), Flush::kNone, error))
        << error;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / name)));
    EXPECT_EQ(TempFolder::Read(folder / name), "package bytes");
  }
  // The victim stays "precious", so no write reached it through the symbolic or hard link.
  EXPECT_EQ(TempFolder::Read(victim), "precious");
  // The planted file would exist had the dangling link been followed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(outside / "planted")));
  // No temporary file is left next to the four names.
  EXPECT_EQ(Names(folder), (std::vector<std::string>{"dangling", "hard", "link", "new"}));
  EXPECT_EQ(Names(outside), (std::vector<std::string>{"victim"}));

  // The durable form takes a given temporary name: a link left there is not written through.
  fs::create_symlink(victim, folder / "backup.tmp");
  std::string error;
  ASSERT_TRUE(WriteFileDurably(folder / "backup", folder / "backup.tmp", Bytes("saved"), error))
      << error;
  EXPECT_EQ(TempFolder::Read(folder / "backup"), "saved");
  // After the write, backup.tmp is gone: the temporary name is replaced, then moved onto backup.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "backup.tmp")));
  EXPECT_EQ(TempFolder::Read(victim), "precious");
}

TEST(ReplacingWrite, AFailureNamesTheFileAndLeavesNothingBehind) {
  TempFolder dir("velto-replace");
  // A folder in the way cannot be replaced by a file.
  fs::create_directories(dir.path() / "taken" / "inside");
  std::string error;
  int number = 0;
  EXPECT_FALSE(
      WriteFileReplacing(dir.path() / "taken", Bytes("x"), Flush::kToDisk, error, &number));
  // The message is "cannot replace", the full path, then the system text for the error number.
  EXPECT_EQ(error,
            "cannot replace " + (dir.path() / "taken").string() + ": " + std::strerror(EISDIR));
  EXPECT_EQ(number, EISDIR);
  // The failed write leaves no temporary file in the folder.
  EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"taken"});
  // A folder that is not there.
  EXPECT_FALSE(
      WriteFileReplacing(dir.path() / "none" / "file", Bytes("x"), Flush::kNone, error, &number));
  EXPECT_EQ(number, ENOENT);
  EXPECT_NE(error.find((dir.path() / "none" / "file").string()), std::string::npos) << error;
}

}  // namespace
}  // namespace velto::platform
