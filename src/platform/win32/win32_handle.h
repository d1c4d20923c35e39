#pragma once

// A Windows handle closed when its owner goes, and the system's sentence for an error code.

#include <windows.h>

#include <string>
#include <system_error>

namespace velto::platform::win32 {

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

inline std::string SystemText(DWORD code) {
  return std::error_code(static_cast<int>(code), std::system_category()).message();
}

}  // namespace velto::platform::win32
