#include <windows.h>

#include <array>

#include "platform/named_lock.h"
#include "platform/path_text.h"
#include "platform/win32/win32_handle.h"

namespace velto::platform {
namespace {

// The byte range locked lies far beyond the note, so that another process can still read who
// holds the lock (a locked range cannot be read on Windows).
constexpr DWORD kLockedOffsetHigh = 1;

class FileLock final : public NamedLock {
 public:
  explicit FileLock(HANDLE file) : file_(file) {}
  ~FileLock() override { ::CloseHandle(file_); }  // closing the file lets go of the lock
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  HANDLE file_;
};

std::string ReadNote(HANDLE file) {
  std::array<char, 256> buffer{};
  OVERLAPPED at{};
  DWORD read = 0;
  if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, &at)) read = 0;
  return ReadableLockNote(std::string(buffer.data(), read));
}

}  // namespace

LockAttempt TryLock(const std::filesystem::path& file, const std::string& note) {
  LockAttempt attempt;
  HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    attempt.error = PathText(file) + ": " + win32::SystemText(::GetLastError());
    return attempt;
  }
  OVERLAPPED range{};
  range.OffsetHigh = kLockedOffsetHigh;
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    const DWORD why = ::GetLastError();
    if (why == ERROR_LOCK_VIOLATION || why == ERROR_IO_PENDING) {
      attempt.holder = ReadNote(handle);
    } else {
      attempt.error = PathText(file) + ": " + win32::SystemText(why);
    }
    ::CloseHandle(handle);
    return attempt;
  }
  auto lock = std::make_unique<FileLock>(handle);
  // The note is a courtesy to whoever finds the lock held: failing to write it costs nothing.
  const std::string line = note + "\r\n";
  OVERLAPPED start{};
  DWORD written = 0;
  if (::SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == 0 && ::SetEndOfFile(handle)) {
    ::WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &written, &start);
  }
  attempt.lock = std::move(lock);
  return attempt;
}

}  // namespace velto::platform
