// VeltoUpdate.exe: the one-button update as a Windows dialog program. It takes no arguments.

#include <windows.h>
// The common controls need the Windows types first.
#include <commctrl.h>

#include <filesystem>
#include <system_error>

#include "dialog_window.h"
#include "platform/clock.h"
#include "system_startup.h"
#include "update_session.h"
#include "window_notify_sink.h"

// Builds the session, the start-up checks and the dialog, runs the dialog, and returns the
// dialog's code as the program's exit status.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), 0xFF};
  InitCommonControlsEx(&controls);

  const velto::platform::Clock clock = velto::platform::Clock::FromEnvironment();
  velto::gui::WindowNotifySink sink;
  std::error_code ec;
  // When the system names no temporary folder, the path is left empty instead of failing here. The
  // session is built anyway, and only preparing the work folder fails.
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp.clear();
  // The session is declared before the start-up object and the dialog, so it outlives both. The
  // start-up's lambda holds it by reference.
  velto::gui::UpdateSession session(clock, sink, temp);
  velto::gui::SystemStartup startup(
      [&session](std::string& error) { return session.PrepareWorkFolder(error); });
  velto::gui::DialogWindow dialog(instance);
  const int code = dialog.Run(session.workers(), startup, clock,
                              [&sink](HWND window) { sink.SetWindow(window); });
  // The window is cleared after Run returns, so notifications sent while the session winds down
  // are dropped by the sink instead of being sent to the dialog's window.
  sink.SetWindow(nullptr);
  return code;
}
