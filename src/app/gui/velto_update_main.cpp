// VeltoUpdate.exe: the one-button update as a Windows dialog program. It takes no arguments.

#include <windows.h>
// The common controls need the Windows types first.
#include <commctrl.h>

#include "dialog_window.h"
#include "platform/clock.h"
#include "system_startup.h"
#include "ui/dialog_workers.h"
#include "window_notify_sink.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), 0xFF};
  InitCommonControlsEx(&controls);

  const velto::platform::Clock clock = velto::platform::Clock::FromEnvironment();
  velto::gui::WindowNotifySink sink;
  // Seam for the engine and the workers: the engine object is created here, before the dialog,
  // with `sink` as its notification sink, and the detection and update workers replace the
  // stand-in below. Until they exist no router is looked for and Update stays unavailable.
  velto::ui::IdleWorkers workers;
  velto::gui::SystemStartup startup;
  velto::gui::DialogWindow dialog(instance);
  const int code =
      dialog.Run(workers, startup, clock, [&sink](HWND window) { sink.SetWindow(window); });
  sink.SetWindow(nullptr);
  return code;
}
