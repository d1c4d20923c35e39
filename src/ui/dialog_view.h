#pragma once

// What the dialog's presenter needs from a window system: the Win32 dialog implements it, tests
// record it.

#include <functional>
#include <string>

namespace velto::ui {

class DialogView {
 public:
  virtual ~DialogView() = default;

  virtual void SetTitle(const std::string& text) = 0;
  virtual void SetText(int control, const std::string& text) = 0;
  virtual void Enable(int control, bool enabled) = 0;
  virtual void SetProgressBar(int percent) = 0;
  // Repaints the whole window with its children (after a language change).
  virtual void RedrawAll() = 0;
  // A modal message box with only an OK button; returns when the user has closed it.
  virtual void ShowMessage(const std::string& caption, const std::string& text) = 0;
  // The debugger output: where traces go.
  virtual void DebugOutput(const std::string& text) = 0;
  // Keeps handling window messages until `done` returns true. The workers' notifications are
  // synchronous, so the window thread must not wait for a worker any other way.
  virtual void WaitHandlingMessages(const std::function<bool()>& done) = 0;
  // Closes the dialog; the program ends.
  virtual void EndDialog() = 0;
};

}  // namespace velto::ui
