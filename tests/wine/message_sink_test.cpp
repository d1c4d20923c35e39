// The dialog's sink under Wine: a window receives message 1135 with exactly the records the
// engine sent, synchronously, from its own thread and from a worker thread.
#include "platform/win32/message_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velto::platform::win32 {
namespace {

using platform::Notification;
using platform::NotifyKind;

// What the window saw of one message, copied while the record was alive.
struct Received {
  std::int32_t kind = 0;
  std::int32_t channel = 0;
  std::int32_t value = 0;
  std::u16string text;
  // Matches the size the sink reported; 4 marks an int32 payload and any other size marks text.
  std::int32_t data_size = 0;
  // True when lparam was non-null, that is, when a flag accompanied the record.
  bool has_flag = false;
  std::int32_t flag = 0;
  DWORD thread = 0;

  // The defaulted comparison covers every field, including the handling thread, so one vector
  // comparison checks everything.
  bool operator==(const Received&) const = default;
};

// Other messages get default handling. For the notify message, wparam points at a NotifyRecord and
// lparam at an optional int32 flag, and the log comes from the window's user data.
LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message != kNotifyMessage) return ::DefWindowProcW(window, message, wparam, lparam);
  auto* log = reinterpret_cast<std::vector<Received>*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  const auto* record = reinterpret_cast<const NotifyRecord*>(wparam);
  Received r;
  r.kind = record->kind;
  r.channel = record->channel;
  r.data_size = record->data_size;
  // Any size other than 4, including 0 for text records, is read as a NUL-terminated UTF-16
  // string, so this procedure needs data to point at one.
  if (record->data_size == 4) {
    r.value = *static_cast<const std::int32_t*>(record->data);
  } else {
    r.text = static_cast<const char16_t*>(record->data);
  }
  r.has_flag = lparam != 0;
  if (lparam != 0) r.flag = *reinterpret_cast<const std::int32_t*>(lparam);
  // Records the thread so tests can check which thread handled the message.
  r.thread = ::GetCurrentThreadId();
  log->push_back(r);
  return 0;
}

class RecordingWindow {
 public:
  // Creates a message-only window whose user data points at received_. The object must therefore
  // stay at one address for as long as the window exists.
  RecordingWindow() {
    WNDCLASSW cls{};
    cls.lpfnWndProc = RecordingProc;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = L"VeltoNotifyTestWindow";
    ::RegisterClassW(&cls);
    window_ = ::CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                cls.hInstance, nullptr);
    if (window_ != nullptr) {
      ::SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&received_));
    }
  }
  ~RecordingWindow() {
    if (window_ != nullptr) ::DestroyWindow(window_);
  }
  HWND handle() const { return window_; }
  const std::vector<Received>& received() const { return received_; }

 private:
  HWND window_ = nullptr;
  std::vector<Received> received_;
};

Notification Make(NotifyKind kind, std::int32_t channel, std::int32_t value, std::string text,
                  bool log_only = false) {
  Notification n;
  n.kind = kind;
  n.channel = channel;
  n.value = value;
  n.text = std::move(text);
  n.log_only = log_only;
  return n;
}

TEST(WindowMessageSink, TheWindowReceivesExactlyTheRecords) {
  RecordingWindow window;
  ASSERT_NE(window.handle(), nullptr);
  WindowMessageSink sink;
  // This text is absent from the expected list, so a notification sent before any window is set is
  // not delivered.
  sink.Notify(Make(NotifyKind::kTrace, 0, 0, "before the window exists"));
  sink.SetWindow(window.handle());

  // The log-only keyed hint arrives with empty text and a flag of 1, while the hint with log_only
  // false arrives with its text and no flag.
  Notification keyed = Make(NotifyKind::kHint, 0, 0, "", true);
  keyed.key = "ID_HINT_DOWNPARTITION";
  sink.Notify(Make(NotifyKind::kProgress, 0, 21, ""));
  sink.Notify(keyed);
  sink.Notify(Make(NotifyKind::kTrace, 3, 0, "CDownloadService::Download Enter"));
  // The UTF-8 input must arrive as UTF-16; each multi-byte sequence becomes one code unit, as the
  // expected text shows.
  sink.Notify(Make(NotifyKind::kVersionLabel, 0, 0, "MW01 Hyv\xC3\xA4 \xE2\x82\xAC"));
  sink.Notify(Make(NotifyKind::kPortLabel, 0, 0, "COM12"));
  sink.Notify(Make(NotifyKind::kHint, 0, 0, "shown", false));
  sink.Notify(Make(NotifyKind::kResult, 0, -1, ""));

  const DWORD self = ::GetCurrentThreadId();
  // Progress and result values travel as 4-byte data. Every row shows this thread because Notify
  // from the window's own thread is handled synchronously.
  const std::vector<Received> expected = {
      {0, 0, 21, u"", 4, false, 0, self},
      {1, 0, 0, u"", 0, true, 1, self},
      {3, 3, 0, u"CDownloadService::Download Enter", 0, false, 0, self},
      {7, 0, 0, u"MW01 Hyv\u00E4 \u20AC", 0, false, 0, self},
      {8, 0, 0, u"COM12", 0, false, 0, self},
      {1, 0, 0, u"shown", 0, false, 0, self},
      {9, 0, -1, u"", 4, false, 0, self},
  };
  EXPECT_EQ(window.received(), expected);
}

// A worker's notification is handled on the window's thread before the worker goes on.
TEST(WindowMessageSink, WorkerWaitsUntilTheWindowHandledEachRecord) {
  RecordingWindow window;
  ASSERT_NE(window.handle(), nullptr);
  WindowMessageSink sink(window.handle());
  constexpr int kCount = 40;
  std::atomic<bool> done{false};
  std::atomic<int> out_of_step{0};
  // After each Notify, the worker checks that the window already holds i+1 records, which holds
  // only if Notify blocks until the record is handled.
  std::thread worker([&] {
    for (int i = 0; i < kCount; ++i) {
      sink.Notify(Make(NotifyKind::kProgress, 0, i, ""));
      if (window.received().size() != static_cast<std::size_t>(i + 1)) ++out_of_step;
    }
    done = true;
  });
  // The main thread keeps pumping, waking at least every 10 ms, so the worker's cross-thread
  // messages are handled; without this the worker would wait forever.
  while (!done) {
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
  }
  worker.join();
  EXPECT_EQ(out_of_step, 0);
  ASSERT_EQ(window.received().size(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(window.received()[static_cast<std::size_t>(i)].value, i);
    // Every record was handled on the window's thread, not on the worker.
    EXPECT_EQ(window.received()[static_cast<std::size_t>(i)].thread, ::GetCurrentThreadId());
  }
}

}  // namespace
}  // namespace velto::platform::win32
