#include "system_startup.h"

#include <lm.h>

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
  // Seam for the firmware package: writing the package's resources into the work folder and
  // loading its download.xml joins here. Until then there is nothing to prepare.
  return true;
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
