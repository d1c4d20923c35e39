#include "system_startup.h"

#include <lm.h>

#include "wide_text.h"

namespace velto::gui {

SystemStartup::~SystemStartup() {
  if (mutex_ != nullptr) CloseHandle(mutex_);
}

bool SystemStartup::ClaimSingleInstance() {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, kSingleInstanceMutex);
  const DWORD error = GetLastError();
  if (mutex == nullptr) return false;
  if (error == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    return false;
  }
  mutex_ = mutex;
  return true;
}

bool SystemStartup::PrepareWorkFolder() {
  std::string error;
  if (prepare_work_folder_ && prepare_work_folder_(error)) return true;
  // The box only asks to retry; the reason is for whoever reads the debugger output.
  const std::wstring line = Wide("work folder: " + (error.empty() ? "not prepared" : error));
  OutputDebugStringW(line.c_str());
  return false;
}

std::optional<int> SystemStartup::WindowsMajorVersion() {
  // The workstation information reports the real version, whatever compatibility the system
  // pretends for this program.
  LPBYTE buffer = nullptr;
  if (NetWkstaGetInfo(nullptr, 100, &buffer) != NERR_Success || buffer == nullptr) {
    if (buffer != nullptr) NetApiBufferFree(buffer);
    return std::nullopt;
  }
  const auto* info = reinterpret_cast<const WKSTA_INFO_100*>(buffer);
  const auto major = static_cast<int>(info->wki100_ver_major);
  NetApiBufferFree(buffer);
  return major;
}

}  // namespace velto::gui
