#pragma once

// A lock one process holds on a file until it lets go or ends, however it ends: the system drops
// the lock with the process, so a killed run never leaves a router locked. What tells another
// process who holds it is the short note the holder writes into the file.

#include <filesystem>
#include <memory>
#include <string>

namespace velto::platform {

class NamedLock {
 public:
  virtual ~NamedLock() = default;
};

struct LockAttempt {
  std::unique_ptr<NamedLock> lock;  // set: this process holds it now
  std::string holder;               // held by another process: its note (never empty then)
  std::string error;                // neither: why the file could not be used
  bool held_elsewhere() const { return !lock && error.empty(); }
};

// Takes the lock of `file` (created when missing, never followed when a link) without waiting, and
// writes `note` into it for whoever finds it held.
LockAttempt TryLock(const std::filesystem::path& file, const std::string& note);

// A note read from a lock file as a person may be shown it: at most one short line of printable
// characters, or a plain phrase when the holder had not written one yet.
std::string ReadableLockNote(const std::string& bytes);

}  // namespace velto::platform
