/*
 * Takes an exclusive flock on a lock file and holds it for as long as the returned FileLock lives.
 * A caller that finds the lock already held gets the note the holder wrote into the file, and no
 * error.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "platform/named_lock.h"
#include "platform/path_text.h"

namespace velto::platform {
namespace {

class FileLock final : public NamedLock {
 public:
  explicit FileLock(int fd) : fd_(fd) {}
  ~FileLock() override { ::close(fd_); }  // closing the file lets go of the lock
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_;
};

std::string ReadNote(int fd) {
  std::array<char, 256> buffer{};
  // pread reads at most 256 bytes from offset 0 and leaves the file position alone; a failed read
  // passes empty text to ReadableLockNote.
  const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), 0);
  return ReadableLockNote(std::string(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0));
}

}  // namespace

LockAttempt TryLock(const std::filesystem::path& file, const std::string& note) {
  LockAttempt attempt;
  // O_NOFOLLOW refuses a lock file that is a symbolic link; the file is created when it is absent.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    attempt.error = PathText(file) + ": " + std::strerror(errno);
    return attempt;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int why = errno;
    // EWOULDBLOCK from the non-blocking attempt means another holder; its note is returned in
    // place of an error.
    if (why == EWOULDBLOCK) {
      attempt.holder = ReadNote(fd);
    } else {
      attempt.error = PathText(file) + ": " + std::strerror(why);
    }
    ::close(fd);
    return attempt;
  }
  // The descriptor is owned by the lock from here on, so it closes, and the lock goes, however the
  // attempt is dropped.
  auto lock = std::make_unique<FileLock>(fd);
  // The note is a courtesy to whoever finds the lock held: failing to write it costs nothing.
  if (::ftruncate(fd, 0) == 0) {
    const std::string line = note + "\n";
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, line.data(), line.size(), 0);
  }
  attempt.lock = std::move(lock);
  return attempt;
}

}  // namespace velto::platform
