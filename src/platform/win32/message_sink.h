#pragma once

// The notification sink of the Windows dialog: every notification becomes window message 1135,
// sent synchronously (the sender waits until the dialog has handled it, so the record and its
// text need to live only for the call). wParam points at a NotifyRecord; lParam points at a
// 32-bit flag holding 1 for a hint that is only for the log, and is null otherwise.

#include <windows.h>

#include <cstdint>

#include "platform/notify.h"

namespace velto::platform::win32 {

inline constexpr UINT kNotifyMessage = 1135;

struct NotifyRecord {
  std::int32_t kind = 0;
  std::int32_t channel = 0;
  // The int32 value for integer kinds, the NUL-terminated UTF-16 text for text kinds.
  const void* data = nullptr;
  std::int32_t data_size = 0;  // 4 for integer kinds, 0 for text kinds
};

class WindowMessageSink final : public NotifySink {
 public:
  explicit WindowMessageSink(HWND window = nullptr) : window_(window) {}

  // Until a window is set, notifications go nowhere.
  void SetWindow(HWND window) { window_ = window; }
  HWND window() const { return window_; }

  void Notify(const Notification& notification) override;

 private:
  HWND window_;
};

}  // namespace velto::platform::win32
