#pragma once

// One child process started with posix_spawn, owned by this object: ended (SIGTERM) and reaped
// when the object goes, unless it was waited for or released.

#include <sys/types.h>

#include <string>
#include <vector>

namespace velto::platform::posix {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ChildProcess(ChildProcess&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ~ChildProcess() { Terminate(); }

  // Whether the child shares this process's process group (and with it the terminal's Ctrl-C)
  // or leads a group of its own.
  enum class Group { kShared, kOwn };

  // Starts argv[0] (looked up on the PATH when it holds no "/"), with its standard output into
  // `stdout_fd` when that is not -1. On failure `error` says why; a missing program gives the
  // launcher's "program not found".
  bool Spawn(const std::vector<std::string>& argv, int stdout_fd, std::string& error,
             Group group = Group::kShared);
  // Waits for the end; the exit status (128 + signal when a signal ended it), -1 on failure.
  int Wait();
  // SIGTERM and reap.
  void Terminate();
  // Gives up ownership: the process runs on and is no longer ended by this object.
  pid_t Release();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace velto::platform::posix
