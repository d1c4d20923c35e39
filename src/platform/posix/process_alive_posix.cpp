#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/process_alive.h"

namespace velto::platform {

long CurrentProcessId() {
  return static_cast<long>(::getpid());
}

bool ProcessAlive(long pid) {
  if (pid <= 0) return false;
  // Signal 0 only asks: a process of another user answers "not permitted", and is alive.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool OwnedByCurrentUser(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0 && st.st_uid == ::geteuid();
}

}  // namespace velto::platform
