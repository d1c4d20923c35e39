// The real Win32 dialog in this process, with workers on their own threads that notify it through
// the window sink: the synchronous message 1135 across threads, the wait for the detection worker
// while it is still sending, and the result box that ends the dialog. Needs a display (it runs
// from tools/test-windows-dialog).

#include "dialog_window.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "ui/dialog_controls.h"
#include "window_bitmap.h"
#include "window_notify_sink.h"

namespace velto::gui {
namespace {

using engine::Notification;
using engine::NotifyKind;

Notification Note(NotifyKind kind, std::string text, std::int32_t value = 0) {
  Notification n;
  n.kind = kind;
  n.text = std::move(text);
  n.value = value;
  return n;
}

// Saves what the screen shows of a window as a 24-bit BMP in the folder VELTO_SHOT_DIR names (the
// test script turns them into PNGs); nothing when it is unset.
void SaveShot(HWND window, const char* name) {
  const char* folder = std::getenv("VELTO_SHOT_DIR");
  if (folder == nullptr || window == nullptr) return;
  const std::string bmp = velto::testing::WindowBitmap(window);
  std::ofstream(std::string(folder) + "\\" + name, std::ios::binary)
      .write(bmp.data(), static_cast<std::streamsize>(bmp.size()));
}

struct Startup final : ui::DialogStartup {
  bool ClaimSingleInstance() override { return true; }
  bool PrepareWorkFolder() override { return true; }
  std::optional<int> WindowsMajorVersion() override { return 6; }
};

// Workers on real threads: detection reports a router every few milliseconds until it is told to
// stop; the update reports progress, clears its flag and sends the result.
class ThreadWorkers final : public ui::DialogWorkers {
 public:
  explicit ThreadWorkers(WindowNotifySink& sink) : sink_(sink) {}
  ~ThreadWorkers() override {
    if (detection_.joinable()) detection_.join();
    if (update_.joinable()) update_.join();
  }

  void StartDetection() override {
    detection_running_ = true;
    detection_ = std::thread([this] {
      while (!stop_.load()) {
        sink_.Notify(Note(NotifyKind::kVersionLabel, "RW42_EUV1.00.00"));
        sink_.Notify(Note(NotifyKind::kPortLabel, "COM5"));
        ++cycles;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      detection_running_ = false;
    });
  }
  void StopDetection() override { stop_ = true; }
  bool DetectionRunning() const override { return detection_running_.load(); }
  void SetUpdateRunning() override { update_running_ = true; }
  bool UpdateRunning() const override { return update_running_.load(); }
  void StartUpdate() override {
    update_ = std::thread([this] {
      while (detection_running_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      sink_.Notify(Note(NotifyKind::kProgress, "", 21));
      progress_seen = WindowText(ui::control::kProgressPercent);
      Sleep(100);  // the bar is painted after the notification returns
      SaveShot(window, "stand-in-progress-21.bmp");
      update_running_ = false;
      sink_.Notify(Note(NotifyKind::kResult, "", 0));
    });
  }
  void ReleaseRouter() override { ++released; }

  std::string WindowText(int control) const {
    wchar_t text[256] = {};
    GetDlgItemTextW(window, control, text, 256);
    std::string out;
    for (const wchar_t* c = text; *c != 0; ++c) out += static_cast<char>(*c < 128 ? *c : '?');
    return out;
  }

  HWND window = nullptr;
  std::atomic<int> cycles{0};
  std::atomic<int> released{0};
  std::string progress_seen;

 private:
  WindowNotifySink& sink_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> detection_running_{false};
  std::atomic<bool> update_running_{false};
  std::thread detection_;
  std::thread update_;
};

// Waits for `condition`, at most five seconds.
template <typename Condition>
bool WaitUntil(Condition condition) {
  for (int i = 0; i < 500; ++i) {
    if (condition()) return true;
    Sleep(10);
  }
  return false;
}

// The message box the dialog's thread shows, found among that thread's windows.
HWND FindMessageBox(DWORD thread) {
  HWND found = nullptr;
  EnumThreadWindows(
      thread,
      [](HWND window, LPARAM param) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (std::wstring(name) == L"#32770" &&
            GetDlgItem(window, ui::control::kCompatibility) == nullptr && IsWindowVisible(window)) {
          *reinterpret_cast<HWND*>(param) = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

class DialogWindowTest : public ::testing::Test {
 protected:
  // Runs the dialog on this thread while `drive` runs on another; returns Run's exit code.
  template <typename Drive>
  int RunWith(Drive drive) {
    const DWORD thread = GetCurrentThreadId();
    std::thread driver([&] { drive(thread); });
    const int code = dialog.Run(workers, startup, clock, [this](HWND window) {
      workers.window = window;
      sink.SetWindow(window);
    });
    sink.SetWindow(nullptr);
    driver.join();
    return code;
  }

  WindowNotifySink sink;
  ThreadWorkers workers{sink};
  Startup startup;
  platform::Clock clock{0.05};
  DialogWindow dialog{GetModuleHandleW(nullptr)};
};

TEST_F(DialogWindowTest, ARouterFoundThenUpdateThenResultBoxEndsTheDialog) {
  std::string port, state, box_text;
  bool update_was_enabled = false;
  std::chrono::steady_clock::time_point box_pressed;
  const int code = RunWith([&](DWORD thread) {
    update_was_enabled = WaitUntil([&] {
      return workers.window != nullptr &&
             IsWindowEnabled(GetDlgItem(workers.window, ui::control::kUpdateButton));
    });
    // The detection worker reports the version first and the port second.
    WaitUntil([&] { return workers.WindowText(ui::control::kPortValue) == "COM5"; });
    port = workers.WindowText(ui::control::kPortValue);
    state = workers.WindowText(ui::control::kStateLine);
    Sleep(100);
    SaveShot(workers.window, "stand-in-router-found.bmp");
    PostMessageW(GetDlgItem(workers.window, ui::control::kUpdateButton), BM_CLICK, 0, 0);
    HWND box = nullptr;
    WaitUntil([&] { return (box = FindMessageBox(thread)) != nullptr; });
    if (box == nullptr) {
      PostMessageW(workers.window, WM_CLOSE, 0, 0);
      return;
    }
    wchar_t text[256] = {};
    for (HWND child = GetWindow(box, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
      GetWindowTextW(child, text, 256);
      if (std::wstring(text).find(L"Update success") == 0) box_text = "Update success";
    }
    Sleep(100);
    SaveShot(box, "stand-in-result-box.bmp");
    box_pressed = std::chrono::steady_clock::now();
    PostMessageW(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
  });
  const auto ended_after = std::chrono::steady_clock::now() - box_pressed;

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(update_was_enabled);
  EXPECT_EQ(port, "COM5");
  EXPECT_EQ(state, "Ready. Now press the button to start the update");
  EXPECT_EQ(workers.progress_seen, "21%") << "the send returned only after the dialog showed it";
  EXPECT_EQ(box_text, "Update success");
  EXPECT_EQ(workers.released.load(), 1);
  EXPECT_GE(ended_after, std::chrono::milliseconds(clock.Scaled(500)));
}

TEST_F(DialogWindowTest, ClosingWhileDetectionStillSendsNeitherHangsNorLosesTheWorker) {
  const int code = RunWith([&](DWORD) {
    WaitUntil([&] { return workers.cycles.load() >= 5; });
    PostMessageW(workers.window, WM_CLOSE, 0, 0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(workers.DetectionRunning());
  EXPECT_EQ(workers.released.load(), 1);
}

}  // namespace
}  // namespace velto::gui
