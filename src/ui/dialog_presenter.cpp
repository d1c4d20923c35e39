#include "ui/dialog_presenter.h"

#include <array>

#include "ui/dialog_controls.h"
#include "ui/display_text.h"

namespace velto::ui {
namespace {

// Which string table row each text control shows.
struct TextBinding {
  int control;
  int english_id;
};
constexpr std::array kTextBindings = {
    TextBinding{control::kCompatibility, text::kCompatibility},
    TextBinding{control::kStepsHeading, text::kStepsHeading},
    TextBinding{control::kStep1, text::kStep1},
    TextBinding{control::kStep2, text::kStep2},
    TextBinding{control::kStep3, text::kStep3},
    TextBinding{control::kStep4, text::kStep4},
    TextBinding{control::kWarning1, text::kWarning1},
    TextBinding{control::kWarning2, text::kWarning2},
    TextBinding{control::kWarning3, text::kWarning3},
    TextBinding{control::kWarning4, text::kWarning4},
    TextBinding{control::kDuration, text::kDuration},
    TextBinding{control::kPortLabel, text::kPortLabel},
    TextBinding{control::kVersionLabel, text::kVersionLabel},
    TextBinding{control::kProgressLabel, text::kProgressLabel},
    TextBinding{control::kUpdateButton, text::kUpdateButton},
};

// Kinds the engine's enumeration does not name but the dialog still recognises.
constexpr std::int32_t kLogTextKind = 10;

constexpr std::uint32_t kCloseAfterResultMs = 500;

}  // namespace

DialogPresenter::DialogPresenter(DialogView& view, DialogWorkers& workers,
                                 const platform::Clock& clock)
    : view_(view), workers_(workers), clock_(clock) {}

StartResult DialogPresenter::Start(DialogStartup& startup) {
  const std::string caption(WindowTitle());
  if (!startup.ClaimSingleInstance()) {
    view_.ShowMessage(caption, std::string(kAlreadyRunningText));
    view_.EndDialog();
    return StartResult::kAlreadyRunning;
  }
  language_ = Language::kEnglish;
  progress_ = 0;
  ApplyLanguage();
  if (!startup.PrepareWorkFolder()) {
    view_.ShowMessage(caption, std::string(kRetryText));
    view_.EndDialog();
    return StartResult::kWorkFolderFailed;
  }
  const std::optional<int> major = startup.WindowsMajorVersion();
  if (!major || *major >= 10) {
    view_.ShowMessage(caption, std::string(kWindows10Notice));
    view_.EndDialog();
    return StartResult::kUnsupportedWindows;
  }
  workers_.StartDetection();
  return StartResult::kRunning;
}

std::string DialogPresenter::Text(int english_id) const {
  return std::string(Localised(english_id, language_));
}

void DialogPresenter::ApplyLanguage() {
  view_.SetText(control::kPortValue, "");
  view_.SetText(control::kVersionValue, "");
  view_.SetText(control::kStateLine, "");
  view_.SetText(control::kProgressPercent, "0%");
  view_.SetTitle(std::string(WindowTitle()));
  for (const TextBinding& binding : kTextBindings) {
    view_.SetText(binding.control, Text(binding.english_id));
  }
  view_.RedrawAll();
}

void DialogPresenter::OnFinnish() {
  if (!language_buttons_enabled_ || closing_) return;
  language_ = Language::kFinnish;
  ApplyLanguage();
}

void DialogPresenter::OnEnglish() {
  if (!language_buttons_enabled_ || closing_) return;
  language_ = Language::kEnglish;
  ApplyLanguage();
}

void DialogPresenter::OnUpdate() {
  // A disabled button sends nothing on its own, but a second press must never start a second
  // update worker, whoever sends it.
  if (!update_enabled_ || update_started_ || closing_) return;
  workers_.StopDetection();
  workers_.SetUpdateRunning();
  update_started_ = true;
  language_buttons_enabled_ = false;
  view_.Enable(control::kFinnishButton, false);
  view_.Enable(control::kEnglishButton, false);
  EnableUpdate(false);
  ShowState(Text(text::kDownloading));
  workers_.StartUpdate();
}

bool DialogPresenter::UpdateInProgress() const {
  // The worker clears its flag just before its last step and only then sends the result; closing
  // in between would run that step twice at once on one port and lose the result, so an update
  // counts as running until its result has arrived.
  return workers_.UpdateRunning() || (update_started_ && !result_seen_);
}

bool DialogPresenter::OnClose() {
  if (closing_) return false;
  if (UpdateInProgress()) {
    view_.ShowMessage("", Text(text::kStillRunning));
    return false;
  }
  closing_ = true;
  workers_.StopDetection();
  view_.WaitHandlingMessages([this] { return !workers_.DetectionRunning(); });
  workers_.ReleaseRouter();
  view_.EndDialog();
  return true;
}

void DialogPresenter::OnNotification(const engine::Notification& notification) {
  const auto kind = static_cast<std::int32_t>(notification.kind);
  const bool text_kind = kind == static_cast<std::int32_t>(engine::NotifyKind::kHint) ||
                         kind == static_cast<std::int32_t>(engine::NotifyKind::kTrace) ||
                         kind == static_cast<std::int32_t>(engine::NotifyKind::kVersionLabel) ||
                         kind == static_cast<std::int32_t>(engine::NotifyKind::kPortLabel) ||
                         kind == kLogTextKind;
  const std::string text = text_kind ? TakeDisplayText(notification.text) : std::string();

  // Log texts are harmless at any time; everything else changes what the window shows and stops
  // once closing has begun (the detection worker may still report while the dialog waits for it).
  if (kind == static_cast<std::int32_t>(engine::NotifyKind::kTrace) || kind == kLogTextKind ||
      (kind == static_cast<std::int32_t>(engine::NotifyKind::kHint) && notification.log_only)) {
    view_.DebugOutput(text);
    return;
  }
  if (closing_) return;

  switch (notification.kind) {
    case engine::NotifyKind::kProgress:
      ShowProgress(notification.value);
      break;
    case engine::NotifyKind::kHint:
      ShowState(text);
      break;
    case engine::NotifyKind::kVersionLabel:
      if (!workers_.UpdateRunning()) ShowVersion(text);
      break;
    case engine::NotifyKind::kPortLabel:
      if (!workers_.UpdateRunning()) ShowPort(text);
      break;
    case engine::NotifyKind::kResult:
      if (!result_seen_) ShowResult(notification.value);
      break;
    default:
      break;  // kinds 2, 4, 5, 6 and above 10 mean nothing to the dialog
  }
}

void DialogPresenter::ShowState(std::string_view text) {
  view_.SetText(control::kStateLine, std::string(text));
}

void DialogPresenter::EnableUpdate(bool enabled) {
  update_enabled_ = enabled;
  view_.Enable(control::kUpdateButton, enabled);
}

void DialogPresenter::ShowVersion(std::string_view text) {
  view_.SetText(control::kVersionValue, std::string(text));
  if (!text.empty()) {
    ShowState(Text(text::kReady));
    EnableUpdate(true);
  } else {
    ShowState(Text(text::kSearching));
    EnableUpdate(false);
  }
}

void DialogPresenter::ShowPort(std::string_view text) {
  view_.SetText(control::kPortValue, std::string(text));
  if (!text.empty()) EnableUpdate(true);
}

void DialogPresenter::ShowProgress(std::int32_t value) {
  // A negative percentage is as meaningless as one above 100.
  if (value > 100 || value < 0 || value == progress_) return;
  progress_ = value;
  view_.SetText(control::kProgressPercent, std::to_string(value) + "%");
  view_.SetProgressBar(value);
}

void DialogPresenter::ShowResult(std::int32_t code) {
  result_seen_ = true;
  const int id = code == 0   ? text::kUpdateSucceeded
                 : code == 1 ? text::kVersionMismatch
                             : text::kDownloadFailed;
  const std::string message = Text(id);
  ShowState(message);
  view_.ShowMessage("", message);
  clock_.Pause(kCloseAfterResultMs);
  OnClose();
}

}  // namespace velto::ui
