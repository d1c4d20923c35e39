#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "platform/bounded_file.h"
#include "platform/path_text.h"
#include "platform/posix/file_descriptor.h"

namespace velto::platform {

using posix::FileDescriptor;

namespace {

constexpr std::size_t kChunk = 1 << 16;

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "a special file";
}

struct Refusal {
  int number;
  std::string sentence;
};

// Why a file of this kind and size is not read; nothing when it may be.
std::optional<Refusal> Check(const std::string& name, const struct stat& st,
                             std::uint64_t max_bytes) {
  if (!S_ISREG(st.st_mode)) {
    return Refusal{S_ISDIR(st.st_mode) ? EISDIR : (S_ISLNK(st.st_mode) ? ELOOP : EINVAL),
                   name + " is " + KindOf(st.st_mode) + ", not a regular file"};
  }
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return Refusal{EFBIG, name + " has " + std::to_string(st.st_size) + " bytes, more than the " +
                              std::to_string(max_bytes) + " it may have"};
  }
  return std::nullopt;
}

}  // namespace

bool ReadBoundedFile(const std::filesystem::path& path, std::uint64_t max_bytes, FinalLink link,
                     std::vector<std::uint8_t>& out, std::string& error, int* error_number) {
  out.clear();
  const std::string name = PathText(path);
  const auto fail = [&](int number, std::string sentence) {
    out.clear();
    out.shrink_to_fit();
    error = std::move(sentence);
    if (error_number) *error_number = number;
    return false;
  };
  const bool follow = link == FinalLink::kFollow;
  // Looked at before it is opened: opening a device can have effects of its own (a serial port
  // raises its lines), and opening a FIFO is not reading it.
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    const int e = errno;
    return fail(e, "cannot read " + name + ": " + std::strerror(e));
  }
  if (auto refusal = Check(name, st, max_bytes)) {
    return fail(refusal->number, std::move(refusal->sentence));
  }
  // Without blocking and without following a final link it was not meant to: what is opened may
  // have been swapped for a FIFO or a link since the look; the descriptor's own status decides.
  const int flags =
      O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (follow ? 0 : static_cast<int>(O_NOFOLLOW));
  const FileDescriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) {
    const int e = errno;
    if (e == ELOOP && !follow) return fail(e, name + " is a symbolic link, not a regular file");
    return fail(e, "cannot open " + name + ": " + std::strerror(e));
  }
  if (::fstat(fd.get(), &st) != 0) {
    const int e = errno;
    return fail(e, "cannot look at " + name + ": " + std::strerror(e));
  }
  if (auto refusal = Check(name, st, max_bytes)) {
    return fail(refusal->number, std::move(refusal->sentence));
  }
  out.reserve(static_cast<std::size_t>(st.st_size));
  std::uint8_t chunk[kChunk];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      return fail(e, "cannot read " + name + ": " + std::strerror(e));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      return fail(EFBIG, name + " grew beyond the " + std::to_string(max_bytes) +
                             " bytes it may have while it was read");
    }
    out.insert(out.end(), chunk, chunk + n);
  }
  return true;
}

}  // namespace velto::platform
