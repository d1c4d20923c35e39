/*
 * Test doubles for the dialog's view, workers and startup checks. RecordingView keeps everything
 * the presenter shows in public fields that tests read directly. ShowMessage, WaitHandlingMessages
 * and EndDialog append to calls, and FakeWorkers appends to a caller's vector, so passing
 * view.calls gives one ordered log of both. WaitHandlingMessages keeps calling on_pump until
 * done() returns true, so a test's hook must make it true or the loop never ends.
 */
#pragma once

// A dialog view that keeps what the presenter shows, and workers whose flags a test sets; both
// record the calls in order so tests can check sequences.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ui/dialog_startup.h"
#include "ui/dialog_view.h"
#include "ui/dialog_workers.h"

namespace velto::ui::test {

struct Message {
  std::string caption;
  std::string text;
};

class RecordingView final : public DialogView {
 public:
  void SetTitle(const std::string& text) override { title = text; }
  void SetText(int control, const std::string& text) override {
    Check();
    texts[control] = text;
  }
  void Enable(int control, bool enabled) override {
    Check();
    // Stores the negation: false means last enabled, and a missing key means never set.
    disabled[control] = !enabled;
  }
  void SetProgressBar(int percent) override {
    Check();
    bar.push_back(percent);
  }
  void RedrawAll() override { ++redraws; }
  void ShowMessage(const std::string& caption, const std::string& text) override {
    Check();
    messages.push_back({caption, text});
    calls.push_back("message");
    // Runs after the message is recorded, so the hook already sees it in messages and calls.
    if (on_message) on_message();
  }
  void DebugOutput(const std::string& text) override { debug.push_back(text); }
  void WaitHandlingMessages(const std::function<bool()>& done) override {
    calls.push_back("wait");
    // Each round stands for one turn of the message loop: whatever the test queued arrives.
    while (!done()) {
      if (on_pump) on_pump();
      ++pumps;
    }
  }
  void EndDialog() override {
    Check();
    ++ended;
    calls.push_back("end");
  }

  // Nothing may reach the window once it has been closed.
  void Check() {
    // Counts instead of failing; SetTitle, RedrawAll and DebugOutput skip this check.
    if (ended > 0) ++after_end;
  }

  std::string title;
  std::map<int, std::string> texts;
  std::map<int, bool> disabled;
  std::vector<int> bar;
  std::vector<Message> messages;
  std::vector<std::string> debug;
  std::vector<std::string> calls;
  std::function<void()> on_message;
  std::function<void()> on_pump;
  int redraws = 0;
  int pumps = 0;
  int ended = 0;
  int after_end = 0;
};

class FakeWorkers final : public DialogWorkers {
 public:
  // Holds a reference, so the vector must outlive these workers.
  explicit FakeWorkers(std::vector<std::string>& calls) : calls_(calls) {}
  void StartDetection() override {
    calls_.push_back("start detection");
    detection_running = true;
  }
  void StopDetection() override {
    calls_.push_back("stop detection");
    // Leaves detection_running true; a test clears it to simulate the worker ending.
    stop_requested = true;
  }
  bool DetectionRunning() const override { return detection_running; }
  void SetUpdateRunning() override {
    calls_.push_back("update running");
    update_running = true;
  }
  bool UpdateRunning() const override { return update_running; }
  void StartUpdate() override { calls_.push_back("start update"); }
  void ReleaseRouter() override { calls_.push_back("release router"); }

  bool detection_running = false;
  bool stop_requested = false;
  bool update_running = false;

 private:
  std::vector<std::string>& calls_;
};

struct FakeStartup final : DialogStartup {
  bool ClaimSingleInstance() override { return claim; }
  bool PrepareWorkFolder() override {
    // Set even when the folder fails, so a test can see the attempt.
    prepared = true;
    return work_folder;
  }
  std::optional<int> WindowsMajorVersion() override { return major; }

  bool claim = true;
  bool work_folder = true;
  std::optional<int> major = 6;
  bool prepared = false;
};

}  // namespace velto::ui::test
