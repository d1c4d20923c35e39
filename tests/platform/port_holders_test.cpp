// Finding another process that holds a port, on a real pseudo-terminal.
#include "platform/posix/port_holders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "support/pty_peer.h"

// posix_spawn receives this process's environment through environ.
extern char** environ;

namespace velto::platform::posix {
namespace {

TEST(PortHolders, FindsTheOtherProcessByNameAndPid) {
  testing::PtyPair pty;
  // This process holds the line too (the pair keeps it up): it is never reported.
  EXPECT_TRUE(FindPortHolders(pty.slave_path()).empty());

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child gets the slave as its standard input, opened O_NOCTTY so it does not become the
  // child's controlling terminal.
  posix_spawn_file_actions_addopen(&actions, 0, pty.slave_path().c_str(), O_RDWR | O_NOCTTY, 0);
  char sleep_path[] = "/bin/sleep";
  char seconds[] = "30";
  char* argv[] = {sleep_path, seconds, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, sleep_path, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);

  std::vector<PortHolder> holders;
  // The child opens the slave only after the spawn returns, so the test polls up to 200 times, 10
  // ms apart (about 2 s).
  for (int i = 0; i < 200 && holders.empty(); ++i) {
    holders = FindPortHolders(pty.slave_path());
    if (holders.empty()) ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders[0].pid, pid);
  EXPECT_EQ(holders[0].name, "sleep");
  // After kill and waitpid the child no longer holds the line.
  EXPECT_TRUE(FindPortHolders(pty.slave_path()).empty());
}

TEST(PortHolders, NothingForPathsThatAreNoDevice) {
  EXPECT_TRUE(FindPortHolders("").empty());
  EXPECT_TRUE(FindPortHolders("/nonexistent/tty").empty());
  // A regular file is no device, so it has no holders.
  EXPECT_TRUE(FindPortHolders("/etc/hostname").empty());
}

TEST(PortHolders, ProcessNamesStayPrintable) {
  EXPECT_EQ(CleanProcessName("ModemManager\n"), "ModemManager");
  // The escape byte becomes '?'; the printable rest is kept.
  EXPECT_EQ(CleanProcessName("evil\x1b[2Jname"), "evil?[2Jname");
  // Long names are cut to 64 characters.
  EXPECT_EQ(CleanProcessName(std::string(500, 'x')).size(), 64u);
}

}  // namespace
}  // namespace velto::platform::posix
