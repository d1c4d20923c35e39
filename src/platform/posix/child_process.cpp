/*
 * Spawns and owns one child process, with pid_ of -1 meaning none is held. Spawn ends any child
 * already held before starting another. Wait reaps the child and reports its status. Terminate
 * signals and then waits. Release hands out the pid, so neither Terminate nor the destructor
 * touches that process again.
 */
#include "platform/posix/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/program_launcher.h"

extern char** environ;

namespace velto::platform::posix {

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // The child this object already holds is ended and reaped before the other's pid is taken, so
    // it is not left running unowned.
    Terminate();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

bool ChildProcess::Spawn(const std::vector<std::string>& argv, int stdout_fd, std::string& error,
                         Group group) {
  Terminate();
  if (argv.empty() || argv[0].empty()) {
    error = "no program named";
    return false;
  }
  // posix_spawn takes mutable char* arguments, so the strings are copied and their pointers are
  // passed with a closing null.
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (auto& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (group == Group::kOwn) {
    // A process group of 0 makes the child lead a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = -1;
  const bool search = argv[0].find('/') == std::string::npos;
  const int rc =
      search
          ? ::posix_spawnp(&pid, args[0].c_str(), &actions, &attributes, pointers.data(), environ)
          : ::posix_spawn(&pid, args[0].c_str(), &actions, &attributes, pointers.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    // posix_spawn reports its error as the return value, not through errno.
    error = rc == ENOENT ? std::string(kProgramNotFound) : std::string(std::strerror(rc));
    return false;
  }
  pid_ = pid;
  return true;
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  // Cleared even when waitpid fails, so a later Wait or Terminate does nothing.
  pid_ = -1;
  if (r < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Example: a child ended by SIGTERM (15) gives 143.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void ChildProcess::Terminate() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  Wait();
}

pid_t ChildProcess::Release() {
  const pid_t pid = pid_;
  pid_ = -1;
  return pid;
}

}  // namespace velto::platform::posix
