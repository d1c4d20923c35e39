#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/durable_file.h"

namespace velto::platform {
namespace {

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteFileDurably(const std::filesystem::path& target, const std::filesystem::path& temp,
                      std::span<const std::uint8_t> bytes, std::string& error) {
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = "cannot create " + temp.string() + ": " + std::strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, bytes);
  if (!ok) error = "cannot write " + temp.string() + ": " + std::strerror(errno);
  if (ok && ::fsync(fd) != 0) {
    error = "cannot flush " + temp.string() + " to the disk: " + std::strerror(errno);
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    error = "cannot close " + temp.string() + ": " + std::strerror(errno);
    ok = false;
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    error =
        "cannot rename " + temp.string() + " to " + target.string() + ": " + std::strerror(errno);
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

void SyncFilesUnder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
#ifdef __linux__
  ::syncfs(fd);
#else
  ::sync();
#endif
  ::close(fd);
}

void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace velto::platform
