/*
 * Reads a whole regular file into memory on Windows, refusing folders, devices, pipes, links when
 * asked, and anything above the byte limit. The name's attributes are checked before opening, so a
 * device is never opened. Once the file is open, the handle is checked again, because by then the
 * name may stand for something else. Every failure empties the output and returns a sentence plus
 * an errno-style number.
 */
#include <windows.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/bounded_file.h"
#include "platform/path_text.h"
#include "platform/win32/win32_handle.h"

namespace velto::platform {
namespace {

constexpr DWORD kChunk = 1 << 16;

using win32::Handle;
using win32::SystemText;

// Maps the Windows codes callers can tell apart to errno values; any other code reads as EIO.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    default:
      return EIO;
  }
}

}  // namespace

bool ReadBoundedFile(const std::filesystem::path& path, std::uint64_t max_bytes, FinalLink link,
                     std::vector<std::uint8_t>& out, std::string& error, int* error_number) {
  out.clear();
  const std::string name = PathText(path);
  // Also frees the output's memory, so a failed read of a large file holds nothing; returning
  // false lets each check end with return fail(...).
  const auto fail = [&](int number, std::string sentence) {
    out.clear();
    out.shrink_to_fit();
    error = std::move(sentence);
    if (error_number) *error_number = number;
    return false;
  };
  const std::wstring wide = path.wstring();
  // Looked at before it is opened: opening a device (a COM port, a pipe) is not reading a file.
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &info)) {
    const DWORD e = ::GetLastError();
    return fail(ErrnoOf(e), "cannot read " + name + ": " + SystemText(e));
  }
  const bool refuse_link = link == FinalLink::kRefuse;
  if (refuse_link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail(ELOOP, name + " is a symbolic link, not a regular file");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(EISDIR, name + " is a folder, not a regular file");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    return fail(EINVAL, name + " is a device, not a regular file");
  }
  // Other programs may keep reading, writing or deleting the file meanwhile. When links are
  // refused, the reparse point itself is opened rather than followed, so the checks below see the
  // link.
  const Handle file(::CreateFileW(
      wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | (refuse_link ? FILE_FLAG_OPEN_REPARSE_POINT : 0),
      nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    return fail(ErrnoOf(e), "cannot open " + name + ": " + SystemText(e));
  }
  // The handle decides: a name may stand for a console, a pipe or a device however it looked.
  if (::GetFileType(file.get()) != FILE_TYPE_DISK) {
    return fail(EINVAL, name + " is a device or a pipe, not a regular file");
  }
  // These are the attributes of what the handle holds: the name may have been replaced between the
  // first look and the open.
  BY_HANDLE_FILE_INFORMATION held{};
  LARGE_INTEGER size{};
  if (!::GetFileInformationByHandle(file.get(), &held) || !::GetFileSizeEx(file.get(), &size)) {
    const DWORD e = ::GetLastError();
    return fail(ErrnoOf(e), "cannot look at " + name + ": " + SystemText(e));
  }
  if ((held.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return fail(EISDIR, name + " is a folder, not a regular file");
  }
  if (refuse_link && (held.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return fail(ELOOP, name + " is a symbolic link, not a regular file");
  }
  // For example, max_bytes 1000 and a 1001-byte file fail here with EFBIG before any byte is read.
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > max_bytes) {
    return fail(EFBIG, name + " has " + std::to_string(size.QuadPart) + " bytes, more than the " +
                           std::to_string(max_bytes) + " it may have");
  }
  out.reserve(static_cast<std::size_t>(size.QuadPart));
  std::vector<std::uint8_t> chunk(kChunk);
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.get(), chunk.data(), kChunk, &got, nullptr)) {
      const DWORD e = ::GetLastError();
      return fail(ErrnoOf(e), "cannot read " + name + ": " + SystemText(e));
    }
    if (got == 0) break;
    // The size was only a first look. With a limit of 100000, chunks of 65536 and 40000 reach
    // 105536 and fail, so a growing file never exceeds the limit.
    if (out.size() + got > max_bytes) {
      return fail(EFBIG, name + " grew beyond the " + std::to_string(max_bytes) +
                             " bytes it may have while it was read");
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + got);
  }
  return true;
}

}  // namespace velto::platform
