// Stands in for the package's installers and switch under Wine: after a second it appends
// "<its file name> <arguments>" to programs.log beside itself and ends with status 4.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  const auto slash = path.find_last_of(L"\\/");
  const std::wstring folder = path.substr(0, slash + 1);
  std::wstring line = path.substr(slash + 1);
  for (int i = 1; i < argc; ++i) line += L" " + std::wstring(argv[i]);
  line += L"\n";
  ::Sleep(1000);
  HANDLE log = ::CreateFileW((folder + L"programs.log").c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 1;
  std::string bytes(line.begin(), line.end());  // ASCII names and arguments only
  DWORD written = 0;
  ::WriteFile(log, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(log);
  return 4;
}
