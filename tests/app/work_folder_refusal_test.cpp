// velto update with a temporary folder other users share: a work folder another user owns, one
// others may write into (where a "saved copy" could have been planted for the next update to
// write into the router) or a link in its place stops the update with the folder named and
// what to do, before the router is looked at.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/process.h"
#include "support/simulated_routers.h"
#include "support/temp_folder.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

// A user id no account of a test machine has.
constexpr uid_t kOtherUser = 54321;

TEST(WorkFolderRefusal, AnUpdateStopsBeforeTheRouterWhenTheWorkFolderIsNotTheUsersOwn) {
  TempFolder temp("velto-work-refusal");
  fs::create_directories(temp.path() / "devices");
  SimulatedRouter router(temp, "router", R"({"location": "1-1.3"})");
  ASSERT_TRUE(router.Ready());
  const nlohmann::json before = router.State();
  ASSERT_FALSE(before.is_null());

  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    // Makes <tmp>/VeltoUpdate; false when it cannot be made here.
    std::function<bool(const fs::path& work, const fs::path& elsewhere)> build;
    const char* says;
  };
  const Case cases[] = {
      {"a work folder others may write into",
       [](const fs::path& work, const fs::path&) {
         fs::create_directory(work);
         return ::chmod(work.c_str(), 0777) == 0;
       },
       "may be written by other users (mode 0777)"},
      {"another user's work folder",
       [root](const fs::path& work, const fs::path&) {
         if (!root) return false;
         fs::create_directory(work);
         return ::chmod(work.c_str(), 0700) == 0 && ::chown(work.c_str(), kOtherUser, -1) == 0;
       },
       "belongs to another user (uid 54321)"},
      {"a link in its place",
       [](const fs::path& work, const fs::path& elsewhere) {
         fs::create_directory(elsewhere);
         ::chmod(elsewhere.c_str(), 0700);
         fs::create_directory_symlink(elsewhere, work);
         return true;
       },
       "is not a folder of its own"},
  };
  int case_number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path tmp = temp.path() / ("tmp" + std::to_string(++case_number));
    fs::create_directories(tmp);
    const fs::path work = tmp / "VeltoUpdate";
    const fs::path elsewhere = tmp / "elsewhere";
    if (!c.build(work, elsewhere)) {
      std::cout << "[  SKIPPED ] " << c.what << ": building it needs root\n";
      continue;
    }
    // What another user could have left: a "saved copy" for the next update to restore.
    const fs::path planted = fs::is_symlink(work) ? elsewhere : work;
    fs::create_directories(planted / "backup" / "SaveNV");
    std::ofstream(planted / "backup" / "SaveNV" / "Channel0.nv") << "planted records";
    for (const bool all : {false, true}) {
      SCOPED_TRACE(all ? "update --all" : "update");
      std::vector<std::string> args = {VELTO_BINARY, "--device-dir", temp / "devices",
                                       "--json",     "update",       "--yes"};
      if (all) args.push_back("--all");
      const ProcessResult r = RunProcess(args, {"VELTO_TIME_SCALE=0.05", "TMPDIR=" + tmp.string(),
                                                "XDG_DATA_HOME=" + (temp / "data")});
      EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
      EXPECT_NE(
          r.err.find("velto: the work folder cannot be used: " + work.string() + " " + c.says),
          std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("remove it, or set TMPDIR to a folder of your own"), std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("router found"), std::string::npos) << r.err;
      EXPECT_NE(r.out.find(R"("exit_code":2)"), std::string::npos) << r.out;
      // Nothing of the folder was used or changed, and nothing reached the router.
      EXPECT_EQ(TempFolder::Read(planted / "backup" / "SaveNV" / "Channel0.nv"), "planted records");
      EXPECT_EQ(std::distance(fs::directory_iterator(planted), fs::directory_iterator()), 1);
      EXPECT_FALSE(fs::exists(temp.path() / "data")) << "the archive was written";
      EXPECT_EQ(router.State(), before);
    }
  }
}

}  // namespace
}  // namespace velto::testing

namespace velto::testing {
namespace {

// A temporary folder that cannot be used (it does not exist, it is a file, the user may not write
// into it) stops every command that needs one with TMPDIR named and what to do, and nothing is
// written anywhere else: not into the folder the command was started from.
TEST(WorkFolderRefusal, AnUnusableTemporaryFolderIsNamedAndNothingIsWrittenElsewhere) {
  TempFolder temp("velto-bad-tmpdir");
  const fs::path here = temp.path() / "here";
  const fs::path locked = temp.path() / "locked";
  fs::create_directories(here);
  fs::create_directories(locked);
  ::chmod(locked.c_str(), 0500);
  std::ofstream(temp.path() / "a-file") << "x";
  struct Case {
    std::string tmpdir;
    std::vector<std::string> command;
    const char* says;
    bool full = false;  // the temporary folder takes no file larger than 1 KiB
  };
  const std::vector<Case> cases = {
      {"/nonexistent-velto", {"update", "--yes"}, "TMPDIR (/nonexistent-velto) cannot be used"},
      {(temp.path() / "a-file").string(), {"update", "--yes"}, "cannot be used"},
      {"/nonexistent-velto", {"--simulate", "update", "--yes"}, "TMPDIR"},
      {"/nonexistent-velto", {"config", "show"}, "TMPDIR (/nonexistent-velto) cannot be used"},
      // Root may write into a folder whatever its mode: the case holds only for other users.
      {::geteuid() == 0 ? "/nonexistent-velto" : locked.string(), {"update", "--yes"}, "locked"},
      {(temp.path() / "full").string(), {"update", "--yes"}, ": File too large", true},
  };
  fs::create_directories(temp.path() / "full");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir + " for " + c.command.front());
    std::vector<std::string> args = {"/usr/bin/env", "-C",
                                     here.string(),  VELTO_BINARY,
                                     "--device-dir", (temp.path() / "devices").string()};
    if (c.command.front() == "--simulate") args.resize(4);
    args.insert(args.end(), c.command.begin(), c.command.end());
    if (c.full)
      args.insert(args.begin(), {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$@\"", "sh"});
    const ProcessResult r = RunProcess(args, {"TMPDIR=" + c.tmpdir, "VELTO_TIME_SCALE=0.05",
                                              "XDG_DATA_HOME=" + (temp.path() / "data").string()});
    EXPECT_NE(r.exit_status, 0) << r.out << r.err;
    if (std::string(c.says) != "locked" || ::geteuid() != 0) {
      EXPECT_NE(r.err.find(std::string(c.says) == "locked" ? c.tmpdir : c.says), std::string::npos)
          << r.err;
    }
    EXPECT_TRUE(fs::is_empty(here)) << "written into the folder it was started from";
  }
  ::chmod(locked.c_str(), 0700);
}

}  // namespace
}  // namespace velto::testing

namespace velto::testing {
namespace {

// A run killed before it could remove its scratch folder leaves it in the temporary folder; the
// next run of the same kind removes it once the process that made it is gone, and leaves alone
// what a running process works in and what a failed simulated run keeps for its user.
TEST(WorkFolderRefusal, AKilledRunsScratchFolderIsRemovedByTheNextRun) {
  TempFolder temp("velto-leftovers");
  const fs::path tmp = temp.path() / "tmp";
  fs::create_directories(tmp);
  fs::create_directories(temp.path() / "devices" / "ports");
  RunningProcess gone({"/bin/true"});
  const long dead = gone.pid();
  gone.Wait(10000);
  const std::string self = std::to_string(::getpid());
  const fs::path left = tmp / ("velto-update-p" + std::to_string(dead) + "-1-2");
  const fs::path running = tmp / ("velto-update-p" + self + "-3-4");
  const fs::path kept = tmp / "velto-simulate-5-6";
  for (const auto& f : {left, running, kept}) fs::create_directories(f / "inside");

  const ProcessResult r =
      RunProcess({VELTO_BINARY, "--device-dir", (temp.path() / "devices").string(), "update",
                  "--yes", "--timeout", "1"},
                 {"TMPDIR=" + tmp.string(), "XDG_DATA_HOME=" + (temp.path() / "data").string(),
                  "VELTO_TIME_SCALE=0.05"});
  EXPECT_EQ(r.exit_status, 69) << r.err;
  EXPECT_FALSE(fs::exists(left)) << "a killed run's folder outlived the next run";
  EXPECT_TRUE(fs::exists(running / "inside")) << "a running process lost its folder";
  EXPECT_TRUE(fs::exists(kept / "inside")) << "a simulated run's kept folder was removed";
}

}  // namespace
}  // namespace velto::testing
