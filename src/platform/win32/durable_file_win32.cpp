#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/durable_file.h"

namespace velto::platform {

bool WriteFileDurably(const std::filesystem::path& target, const std::filesystem::path& temp,
                      std::span<const std::uint8_t> bytes, std::string& error) {
  HANDLE file = ::CreateFileW(temp.wstring().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = "cannot create " + temp.string();
    return false;
  }
  bool ok = true;
  std::size_t done = 0;
  while (ok && done < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    ok = ::WriteFile(file, bytes.data() + done, chunk, &written, nullptr) && written > 0;
    done += written;
  }
  if (!ok) error = "cannot write " + temp.string();
  if (ok && !::FlushFileBuffers(file)) {
    error = "cannot flush " + temp.string() + " to the disk";
    ok = false;
  }
  ::CloseHandle(file);
  if (ok && !::MoveFileExW(temp.wstring().c_str(), target.wstring().c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = "cannot rename " + temp.string() + " to " + target.string();
    ok = false;
  }
  if (!ok) {
    ::DeleteFileW(temp.wstring().c_str());
    return false;
  }
  return true;
}

void SyncFilesUnder(const std::filesystem::path& folder) {
  std::error_code ec;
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
