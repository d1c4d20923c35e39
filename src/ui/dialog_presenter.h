#pragma once

// The main dialog's state and logic, apart from any window system: the language, the progress,
// the state line, the Update button, the notifications of the engine and the workers, and the
// rules for closing. All calls come on the window thread.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/notify.h"
#include "platform/clock.h"
#include "ui/dialog_startup.h"
#include "ui/dialog_texts.h"
#include "ui/dialog_view.h"
#include "ui/dialog_workers.h"

namespace velto::ui {

enum class StartResult {
  kRunning,            // the dialog is open and detection runs
  kAlreadyRunning,     // another copy of the tool runs
  kWorkFolderFailed,   // the package or its configuration could not be prepared
  kUnsupportedWindows  // Windows 10 or later, or the version could not be read
};

class DialogPresenter {
 public:
  // The view, the workers and the clock outlive the presenter.
  DialogPresenter(DialogView& view, DialogWorkers& workers, const platform::Clock& clock);

  // The dialog's initialisation. Any result but kRunning has told the user why and ended the
  // dialog.
  StartResult Start(DialogStartup& startup);

  void OnFinnish();
  void OnEnglish();
  void OnUpdate();
  // The window's close button, or the dialog closing itself. Returns whether the dialog closed.
  bool OnClose();
  void OnNotification(const engine::Notification& notification);

  void ApplyLanguage();
  void ShowState(std::string_view text);
  void ShowVersion(std::string_view text);
  void ShowPort(std::string_view text);
  void ShowProgress(std::int32_t value);
  void ShowResult(std::int32_t code);

  Language language() const { return language_; }
  std::int32_t progress() const { return progress_; }
  bool update_enabled() const { return update_enabled_; }
  bool closing() const { return closing_; }

 private:
  std::string Text(int english_id) const;
  void EnableUpdate(bool enabled);
  bool UpdateInProgress() const;

  DialogView& view_;
  DialogWorkers& workers_;
  const platform::Clock& clock_;
  Language language_ = Language::kEnglish;
  std::int32_t progress_ = 0;
  bool update_enabled_ = false;
  bool language_buttons_enabled_ = true;
  bool update_started_ = false;
  bool result_seen_ = false;
  bool closing_ = false;
};

}  // namespace velto::ui
