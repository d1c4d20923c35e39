/*
 * Writes files on Windows without writing into the target itself. The bytes fill a new side file,
 * which is flushed when asked, closed and then moved over the target's name. WriteFileDurably
 * takes the side file's name from its caller and removes any leftover of that name first;
 * WriteFileReplacing makes a random name next to the target. SyncFilesUnder flushes each regular
 * file below a folder.
 */
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <random>
#include <system_error>

#include "platform/durable_file.h"
#include "platform/path_text.h"
#include "platform/win32/win32_handle.h"

namespace velto::platform {
namespace {

using win32::SystemText;

// Turns the Windows codes for a full disk, a missing path, a denied or shared file and an existing
// name into errno values; anything else becomes EIO.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    default:
      return EIO;
  }
}

// Creates `path` as a new file: never through a link (a reparse point is the name itself),
// never an existing file.
HANDLE CreateNew(const std::filesystem::path& path) {
  return ::CreateFileW(path.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// Writes, flushes when asked and closes `file`; the failing step and its error code on failure.
const char* FillAndClose(HANDLE file, std::span<const std::uint8_t> bytes, Flush flush,
                         DWORD& code) {
  const char* failed = nullptr;
  std::size_t done = 0;
  while (failed == nullptr && done < bytes.size()) {
    // WriteFile takes a DWORD count, so at most 1 MiB goes per call: 2.5 MiB is written as 1, 1
    // and 0.5 MiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
      // A write that reports success yet moves no byte is taken as a full disk and ends the loop,
      // which would otherwise never advance.
      code = written == 0 && ::GetLastError() == ERROR_SUCCESS ? ERROR_DISK_FULL : ::GetLastError();
      failed = "cannot write";
    }
    done += written;
  }
  if (failed == nullptr && flush == Flush::kToDisk && !::FlushFileBuffers(file)) {
    code = ::GetLastError();
    failed = "cannot flush to the disk";
  }
  ::CloseHandle(file);
  return failed;
}

std::filesystem::path TempName(const std::filesystem::path& target, std::mt19937_64& random) {
  char hex[17];
  // Sixteen hex digits of a 64-bit draw, so 0x1f gives 000000000000001f. A target config.bin gets
  // .config.bin.000000000000001f.part in the same folder, with the target's name cut to 100
  // characters.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random()));
  std::wstring name = L"." + target.filename().wstring().substr(0, 100) + L".";
  for (const char* c = hex; *c; ++c) name.push_back(static_cast<wchar_t>(*c));
  name += L".part";
  return target.parent_path() / name;
}

}  // namespace

bool WriteFileDurably(const std::filesystem::path& target, const std::filesystem::path& temp,
                      std::span<const std::uint8_t> bytes, std::string& error) {
  // A leftover of an interrupted run (or a link someone put there) goes first.
  ::DeleteFileW(temp.wstring().c_str());
  // CREATE_NEW fails if the delete left the name in place, rather than writing into what is there.
  HANDLE file = CreateNew(temp);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot create " + temp.string() + ": " + SystemText(::GetLastError());
    return false;
  }
  DWORD code = 0;
  bool ok = true;
  if (const char* failed = FillAndClose(file, bytes, Flush::kToDisk, code)) {
    error = std::string(failed) + " " + temp.string() + ": " + SystemText(code);
    ok = false;
  }
  // Only a fully written and flushed file is moved over the target; write-through asks for the
  // rename to reach the disk before the call returns.
  if (ok && !::MoveFileExW(temp.wstring().c_str(), target.wstring().c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = "cannot rename " + temp.string() + " to " + target.string() + ": " +
            SystemText(::GetLastError());
    ok = false;
  }
  if (!ok) {
    ::DeleteFileW(temp.wstring().c_str());
    return false;
  }
  return true;
}

bool WriteFileReplacing(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                        Flush flush, std::string& error, int* error_number) {
  const auto fail = [&](const char* what, DWORD code) {
    error = std::string(what) + " " + PathText(target) + ": " + SystemText(code);
    if (error_number) *error_number = ErrnoOf(code);
    return false;
  };
  std::random_device seed;
  // Two draws of the system's random source are combined into the 64-bit seed of the name
  // generator.
  std::mt19937_64 random((static_cast<std::uint64_t>(seed()) << 32) ^ seed());
  std::filesystem::path temp;
  HANDLE file = INVALID_HANDLE_VALUE;
  DWORD code = 0;
  // Up to 16 names are tried, and a new one only while the last already existed; any other failure
  // stops the loop at once with its code.
  for (int attempt = 0; attempt < 16 && file == INVALID_HANDLE_VALUE; ++attempt) {
    temp = TempName(target, random);
    file = CreateNew(temp);
    if (file == INVALID_HANDLE_VALUE) code = ::GetLastError();
    if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return fail("cannot write", code);
  // The side file is removed on any failure, so the target keeps its old content.
  if (const char* failed = FillAndClose(file, bytes, flush, code)) {
    ::DeleteFileW(temp.wstring().c_str());
    return fail(failed, code);
  }
  // MoveFileEx replaces the entry of that name, a link included, without following it.
  const DWORD how =
      MOVEFILE_REPLACE_EXISTING | (flush == Flush::kToDisk ? MOVEFILE_WRITE_THROUGH : 0);
  if (!::MoveFileExW(temp.wstring().c_str(), target.wstring().c_str(), how)) {
    code = ::GetLastError();
    ::DeleteFileW(temp.wstring().c_str());
    return fail("cannot replace", code);
  }
  return true;
}

void SyncFilesUnder(const std::filesystem::path& folder) {
  std::error_code ec;
  // The walk stops at its first error. Entries that are not regular files, or that cannot be
  // opened for writing with no sharing, are skipped, and flush results are not checked.
  for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    HANDLE file = ::CreateFileW(it->path().wstring().c_str(), GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) continue;
    ::FlushFileBuffers(file);
    ::CloseHandle(file);
  }
}

// MoveFileEx with MOVEFILE_WRITE_THROUGH already puts the entry on the disk.
void SyncFolder(const std::filesystem::path&) {}

}  // namespace velto::platform
