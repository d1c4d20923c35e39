/*
 * Process checks on Windows: the current id, whether a given id still runs, and an ownership test
 * that always answers true.
 */
#include <windows.h>

#include "platform/process_alive.h"

namespace velto::platform {

long CurrentProcessId() {
  return static_cast<long>(::GetCurrentProcessId());
}

bool ProcessAlive(long pid) {
  if (pid <= 0) return false;
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // A process that exists but refuses a handle still counts as running.
  if (process == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return running;
}

bool OwnedByCurrentUser(const char*) {
  return true;  // each user's temporary folder is that user's own
}

}  // namespace velto::platform
