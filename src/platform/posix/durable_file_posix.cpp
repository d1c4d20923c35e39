#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/durable_file.h"
#include "platform/path_text.h"

namespace velto::platform {
namespace {

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;  // a write that takes nothing will never take the rest
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Creates `path` as a new file: never through a link, never an existing file.
int CreateNew(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

// Writes, flushes when asked and closes `fd`; the failing step and errno on failure.
const char* FillAndClose(int fd, std::span<const std::uint8_t> bytes, Flush flush) {
  const char* failed = nullptr;
  if (!WriteAll(fd, bytes)) {
    failed = "cannot write";
  } else if (flush == Flush::kToDisk && ::fsync(fd) != 0) {
    failed = "cannot flush to the disk";
  }
  const int saved = errno;
  // A file system that delays its writes reports a full disk at the close.
  if (::close(fd) != 0 && failed == nullptr) return "cannot write";
  errno = saved;
  return failed;
}

// A name no one else uses, beside `target`, hidden from plain listings.
std::filesystem::path TempName(const std::filesystem::path& target, std::mt19937_64& random) {
  // Appended piece by piece: GCC 12 warns falsely about `"." + name + "."` (-Wrestrict).
  std::string name = ".";
  name += target.filename().string().substr(0, 100);
  name += ".";
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random()));
  name += hex;
  name += ".part";
  return target.parent_path() / name;
}

}  // namespace

bool WriteFileDurably(const std::filesystem::path& target, const std::filesystem::path& temp,
                      std::span<const std::uint8_t> bytes, std::string& error) {
  // A leftover of an interrupted run (or a link someone put there) goes: unlinking a name never
  // touches what a link points at.
  ::unlink(temp.c_str());
  const int fd = CreateNew(temp);
  if (fd < 0) {
    error = "cannot create " + temp.string() + ": " + std::strerror(errno);
    return false;
  }
  bool ok = true;
  if (const char* failed = FillAndClose(fd, bytes, Flush::kToDisk)) {
    error = std::string(failed) + " " + temp.string() + ": " + std::strerror(errno);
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

bool WriteFileReplacing(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                        Flush flush, std::string& error, int* error_number) {
  const auto fail = [&](const char* what, int number) {
    error = std::string(what) + " " + PathText(target) + ": " + std::strerror(number);
    if (error_number) *error_number = number;
    return false;
  };
  std::random_device seed;
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  std::filesystem::path temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = TempName(target, random);
    fd = CreateNew(temp);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return fail("cannot write", errno);
  if (const char* failed = FillAndClose(fd, bytes, flush)) {
    const int number = errno;
    ::unlink(temp.c_str());
    return fail(failed, number);
  }
  // rename replaces whatever entry has the name, a link included, and never follows it.
  if (std::rename(temp.c_str(), target.c_str()) != 0) {
    const int number = errno;
    ::unlink(temp.c_str());
    return fail("cannot replace", number);
  }
  if (flush == Flush::kToDisk)
    SyncFolder(target.parent_path().empty() ? "." : target.parent_path());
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
