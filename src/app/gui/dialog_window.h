#pragma once

// The main dialog as a Win32 window: template 102 with its controls, the red warning lines, the
// message boxes, and a message loop that swallows Enter and Escape. Everything it shows comes from
// the presenter; everything the user does goes to it.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "ui/dialog_presenter.h"
#include "ui/dialog_view.h"

namespace velto::gui {

class DialogWindow final : public ui::DialogView {
 public:
  explicit DialogWindow(HINSTANCE instance);
  DialogWindow(const DialogWindow&) = delete;
  DialogWindow& operator=(const DialogWindow&) = delete;
  ~DialogWindow() override;

  // Creates the dialog, runs its start-up and then its message loop until it closes. Returns the
  // program's exit code: 0 after a normal close, 1 when the start-up refused to run.
  // `on_window` gets the dialog's window as soon as it exists, before the start-up begins, so
  // that notifications sent from then on reach it.
  int Run(ui::DialogWorkers& workers, ui::DialogStartup& startup, const platform::Clock& clock,
          std::function<void(HWND)> on_window);

  void SetTitle(const std::string& text) override;
  void SetText(int control, const std::string& text) override;
  void Enable(int control, bool enabled) override;
  void SetProgressBar(int percent) override;
  void RedrawAll() override;
  void ShowMessage(const std::string& caption, const std::string& text) override;
  void DebugOutput(const std::string& text) override;
  void WaitHandlingMessages(const std::function<bool()>& done) override;
  void EndDialog() override;

 private:
  static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  INT_PTR Handle(UINT message, WPARAM wparam, LPARAM lparam);
  void Initialise();
  // One message of the loop, past the key filter and the dialog navigation.
  void Dispatch(MSG& message);

  HINSTANCE instance_;
  HWND window_ = nullptr;
  HICON big_icon_ = nullptr;
  HICON small_icon_ = nullptr;
  std::unique_ptr<ui::DialogPresenter> presenter_;
  ui::DialogStartup* startup_ = nullptr;
  std::function<void(HWND)> on_window_;
  ui::StartResult start_result_ = ui::StartResult::kRunning;
  bool ended_ = false;
};

}  // namespace velto::gui
