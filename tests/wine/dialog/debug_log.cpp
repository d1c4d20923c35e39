// Runs a program as its debugger and writes what it sends to the debugger output, one line per
// message in UTF-8, to a file: the engine's traces of VeltoUpdate.exe, which Wine's own
// debug channels do not show. Exits with the program's exit code (125 when it cannot start it).
//   velto-debug-log.exe LOG_FILE PROGRAM

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

namespace {

using velto::platform::Utf8FromWide;

// The message the debuggee sent, read from its memory (bounded by the length it gave).
std::string ReadMessage(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info) {
  const SIZE_T units = info.nDebugStringLength;
  if (units == 0 || units > 65536) return {};
  if (info.fUnicode != 0) {
    std::wstring text(units, L'\0');
    SIZE_T read = 0;
    if (!ReadProcessMemory(process, info.lpDebugStringData, text.data(), units * sizeof(wchar_t),
                           &read)) {
      return {};
    }
    text.resize(read / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return Utf8FromWide(text);
  }
  std::string text(units, '\0');
  SIZE_T read = 0;
  if (!ReadProcessMemory(process, info.lpDebugStringData, text.data(), units, &read)) return {};
  text.resize(read);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // Narrow messages come in the system code page.
  const int size =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  return Utf8FromWide(wide);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: velto-debug-log LOG_FILE PROGRAM\n", stderr);
    return 2;
  }
  FILE* log = _wfopen(argv[1], L"wb");
  if (log == nullptr) return 125;
  std::wstring command = L"\"" + std::wstring(argv[2]) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                      nullptr, nullptr, &startup, &process)) {
    std::fclose(log);
    return 125;
  }
  DWORD exit_code = 125;
  for (bool running = true; running;) {
    DEBUG_EVENT event{};
    if (!WaitForDebugEvent(&event, INFINITE)) break;
    DWORD status = DBG_CONTINUE;
    switch (event.dwDebugEventCode) {
      case OUTPUT_DEBUG_STRING_EVENT: {
        const std::string line = ReadMessage(process.hProcess, event.u.DebugString);
        std::fprintf(log, "%lu %s\n", static_cast<unsigned long>(GetTickCount()), line.c_str());
        std::fflush(log);
        break;
      }
      case EXCEPTION_DEBUG_EVENT:
        // The program's own exceptions stay its own; only the attach breakpoint is ours.
        if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT) {
          status = DBG_EXCEPTION_NOT_HANDLED;
        }
        break;
      case CREATE_PROCESS_DEBUG_EVENT:
        if (event.u.CreateProcessInfo.hFile != nullptr)
          CloseHandle(event.u.CreateProcessInfo.hFile);
        break;
      case LOAD_DLL_DEBUG_EVENT:
        if (event.u.LoadDll.hFile != nullptr) CloseHandle(event.u.LoadDll.hFile);
        break;
      case EXIT_PROCESS_DEBUG_EVENT:
        exit_code = event.u.ExitProcess.dwExitCode;
        running = false;
        break;
      default:
        break;
    }
    ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  std::fclose(log);
  return static_cast<int>(exit_code);
}
