/*
 * Turns each notification into a NotifyRecord and sends it to the set window with SendMessageW;
 * the record, value, text and flag all live on the stack, which is enough because the call returns
 * only after the window has handled the message.
 */
#include "platform/win32/message_sink.h"

#include <string>

#include "platform/codepage.h"

namespace velto::platform::win32 {
namespace {

bool IsIntegerKind(NotifyKind kind) {
  return kind == NotifyKind::kProgress || kind == NotifyKind::kResult;
}

}  // namespace

void WindowMessageSink::Notify(const Notification& n) {
  HWND window = window_;
  if (window == nullptr) return;
  NotifyRecord record;
  record.kind = static_cast<std::int32_t>(n.kind);
  record.channel = n.channel;
  const std::int32_t value = n.value;
  std::u16string text;
  if (IsIntegerKind(n.kind)) {
    record.data = &value;
    record.data_size = sizeof value;
  } else {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(n.text.data());
    // Text that fails to decode goes out as an empty string, and data_size stays 0 for text.
    text = DecodeCodePage(kCodePageUtf8, {bytes, n.text.size()}).value_or(std::u16string());
    record.data = text.c_str();
  }
  const std::int32_t log_only = 1;
  // Only hints carry the flag; for any other kind lParam is 0.
  const bool flagged = n.kind == NotifyKind::kHint && n.log_only;
  ::SendMessageW(window, kNotifyMessage, reinterpret_cast<WPARAM>(&record),
                 flagged ? reinterpret_cast<LPARAM>(&log_only) : 0);
}

}  // namespace velto::platform::win32
