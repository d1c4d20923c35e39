#pragma once

// The engine's and the workers' notifications reach the dialog as window message 1135, sent
// synchronously: the record lives on the sender's stack until the dialog has handled it.

#include <windows.h>

#include <atomic>

#include "engine/notify.h"

namespace velto::gui {

inline constexpr UINT kNotifyMessage = 1135;

class WindowNotifySink final : public engine::NotifySink {
 public:
  // Until a window is set, notifications go nowhere.
  void SetWindow(HWND window) { window_.store(window); }

  void Notify(const engine::Notification& notification) override {
    const HWND window = window_.load();
    if (window == nullptr) return;
    SendMessageW(window, kNotifyMessage, reinterpret_cast<WPARAM>(&notification), 0);
  }

 private:
  std::atomic<HWND> window_{nullptr};
};

}  // namespace velto::gui
