/*
 * Implements the dialog view as a Win32 modeless dialog. Run creates it from a template and passes
 * the object through the creation parameter. Procedure keeps that pointer in the window and routes
 * later messages to Handle, which turns clicks, close requests and posted notifications into
 * presenter calls. Initialise runs inside dialog creation, so on_window and the presenter's
 * start-up finish before Run decides whether to show the window. The view methods convert UTF-8
 * text with Wide. EndDialog hides the window and posts the quit that ends Run's loop.
 */
#include "dialog_window.h"

#include <windows.h>
// The common controls need the Windows types first.
#include <commctrl.h>

#include <utility>

#include "ui/dialog_controls.h"
#include "wide_text.h"
#include "window_notify_sink.h"

namespace velto::gui {
namespace {

// Resource IDs the dialog and its icon are loaded by; they must match the program's resources.
constexpr int kDialogTemplate = 102;
constexpr int kIconResource = 128;
constexpr COLORREF kWarningColour = RGB(255, 40, 0);

// Only key-down messages count, so key-up and character messages for these keys still pass.
bool IsSwallowedKey(const MSG& message) {
  return message.message == WM_KEYDOWN &&
         (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE);
}

}  // namespace

DialogWindow::DialogWindow(HINSTANCE instance) : instance_(instance) {}

// IsWindow skips a handle the system already destroyed; the icons are owned here because
// LoadImageW was called without LR_SHARED.
DialogWindow::~DialogWindow() {
  if (window_ != nullptr && IsWindow(window_)) DestroyWindow(window_);
  if (big_icon_ != nullptr) DestroyIcon(big_icon_);
  if (small_icon_ != nullptr) DestroyIcon(small_icon_);
}

int DialogWindow::Run(ui::DialogWorkers& workers, ui::DialogStartup& startup,
                      const platform::Clock& clock, std::function<void(HWND)> on_window) {
  presenter_ = std::make_unique<ui::DialogPresenter>(*this, workers, clock);
  startup_ = &startup;
  on_window_ = std::move(on_window);
  const HWND created = CreateDialogParamW(instance_, MAKEINTRESOURCEW(kDialogTemplate), nullptr,
                                          &DialogWindow::Procedure, reinterpret_cast<LPARAM>(this));
  // Initialise ran inside CreateDialogParamW, so start_result_ is already set; a refused start-up
  // returns 1 without showing the window.
  if (created == nullptr || start_result_ != ui::StartResult::kRunning) return 1;
  // The start-up may already have ended the dialog; that counts as a normal close.
  if (ended_) return 0;
  ShowWindow(window_, SW_SHOW);
  SetForegroundWindow(window_);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) Dispatch(message);
  return 0;
}

void DialogWindow::Dispatch(MSG& message) {
  // Neither key may close the dialog, nor press whatever button has the focus.
  if (IsSwallowedKey(message)) return;
  // IsDialogMessageW handles Tab and other dialog navigation, and the message needs no further
  // dispatch.
  if (window_ != nullptr && IsDialogMessageW(window_, &message)) return;
  TranslateMessage(&message);
  DispatchMessageW(&message);
}

// Messages that arrive before WM_INITDIALOG find no stored pointer and return FALSE, leaving them
// to default handling.
INT_PTR CALLBACK DialogWindow::Procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INITDIALOG) {
    auto* self = reinterpret_cast<DialogWindow*>(lparam);
    SetWindowLongPtrW(window, DWLP_USER, lparam);
    // Set before Initialise so that on_window_ and the presenter's start-up already see the
    // window.
    self->window_ = window;
    self->Initialise();
    return TRUE;
  }
  auto* self = reinterpret_cast<DialogWindow*>(GetWindowLongPtrW(window, DWLP_USER));
  if (self == nullptr) return FALSE;
  return self->Handle(message, wparam, lparam);
}

void DialogWindow::Initialise() {
  // Runs before Start so notifications sent during the start-up already reach this window.
  if (on_window_) on_window_(window_);
  big_icon_ =
      static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                    GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
  small_icon_ = static_cast<HICON>(LoadImageW(instance_, MAKEINTRESOURCEW(kIconResource),
                                              IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                              GetSystemMetrics(SM_CYSMICON), 0));
  SendMessageW(window_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_));
  SendMessageW(window_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_));
  // A range of 0 to 100 lets SetProgressBar pass a percentage unchanged.
  SendDlgItemMessageW(window_, ui::control::kProgressBar, PBM_SETRANGE32, 0, 100);
  start_result_ = presenter_->Start(*startup_);
}

INT_PTR DialogWindow::Handle(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND: {
      // Only button clicks are handled; other notifications from controls go to default handling.
      if (HIWORD(wparam) != BN_CLICKED) return FALSE;
      switch (LOWORD(wparam)) {
        case ui::control::kFinnishButton:
          presenter_->OnFinnish();
          return TRUE;
        case ui::control::kEnglishButton:
          presenter_->OnEnglish();
          return TRUE;
        case ui::control::kUpdateButton:
          presenter_->OnUpdate();
          return TRUE;
        case IDOK:
        case IDCANCEL:
          // Enter and Escape would arrive as IDOK and IDCANCEL; taking them here keeps the dialog
          // open.
          return TRUE;  // the dialog closes only through its close rule
        default:
          return FALSE;
      }
    }
    case WM_CLOSE:
      presenter_->OnClose();
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lparam));
      if (!ui::control::IsWarningLine(id)) return FALSE;
      auto* dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, kWarningColour);
      SetBkMode(dc, TRANSPARENT);
      // The returned button-face brush paints the background like the dialog; only warning lines
      // get the red text.
      return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case kNotifyMessage:
      // wparam carries a pointer to the notification, and a zero wparam is ignored.
      if (wparam != 0) {
        presenter_->OnNotification(*reinterpret_cast<const engine::Notification*>(wparam));
      }
      return TRUE;
    default:
      return FALSE;
  }
}

void DialogWindow::SetTitle(const std::string& text) {
  SetWindowTextW(window_, Wide(text).c_str());
}

void DialogWindow::SetText(int control, const std::string& text) {
  SetDlgItemTextW(window_, control, Wide(text).c_str());
}

void DialogWindow::Enable(int control, bool enabled) {
  EnableWindow(GetDlgItem(window_, control), enabled ? TRUE : FALSE);
}

void DialogWindow::SetProgressBar(int percent) {
  SendDlgItemMessageW(window_, ui::control::kProgressBar, PBM_SETPOS, static_cast<WPARAM>(percent),
                      0);
}

void DialogWindow::RedrawAll() {
  RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void DialogWindow::ShowMessage(const std::string& caption, const std::string& text) {
  MessageBoxW(window_, Wide(text).c_str(), Wide(caption).c_str(), MB_OK);
}

void DialogWindow::DebugOutput(const std::string& text) {
  OutputDebugStringW(Wide(text).c_str());
}

// Drains the queue, then sleeps up to 20 ms or until input arrives. A WM_QUIT found here is posted
// again so Run's loop still ends, and the wait returns even though `done` is still false.
void DialogWindow::WaitHandlingMessages(const std::function<bool()>& done) {
  constexpr DWORD kRecheckMs = 20;  // the worker's flag changes without a message
  while (!done()) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      Dispatch(message);
    }
    // Checked again after dispatching, since a handled message may have finished the wait.
    if (done()) break;
    MsgWaitForMultipleObjectsEx(0, nullptr, kRecheckMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

void DialogWindow::EndDialog() {
  // Repeated calls do nothing, so only one quit is posted; the window itself is destroyed in the
  // destructor.
  if (ended_) return;
  ended_ = true;
  if (window_ != nullptr) ShowWindow(window_, SW_HIDE);
  PostQuitMessage(0);
}

}  // namespace velto::gui
