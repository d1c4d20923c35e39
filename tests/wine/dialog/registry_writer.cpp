// Writes the machine registry from lines on its standard input, as they come, for
// tools/test-windows-devices: a router's ports and driver services change within a few hundred
// milliseconds, faster than a registry tool can be started for each change. One command a line,
// fields separated by tabs, keys under HKEY_LOCAL_MACHINE, text in UTF-8:
//   sz KEY NAME TEXT | dword KEY NAME NUMBER | delvalue KEY NAME | delkey KEY
// Ends at the end of its input; exits 1 when a command failed, 2 on a line it does not know.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

namespace {

using velto::platform::WideFromUtf8;

std::vector<std::wstring> Fields(const std::string& line) {
  std::vector<std::wstring> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    fields.push_back(
        WideFromUtf8(line.substr(start, tab == std::string::npos ? tab : tab - start)));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

bool SetValue(const std::wstring& key, const std::wstring& name, DWORD type, const void* data,
              DWORD bytes) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &handle,
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const bool ok = RegSetValueExW(handle, name.c_str(), 0, type, static_cast<const BYTE*>(data),
                                 bytes) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return ok;
}

// 0 done, 1 failed, 2 not a command.
int Run(const std::vector<std::wstring>& f) {
  const std::wstring& command = f[0];
  if (command == L"sz" && f.size() == 4) {
    const auto bytes = static_cast<DWORD>((f[3].size() + 1) * sizeof(wchar_t));
    return SetValue(f[1], f[2], REG_SZ, f[3].c_str(), bytes) ? 0 : 1;
  }
  if (command == L"dword" && f.size() == 4) {
    const auto value = static_cast<DWORD>(std::wcstoul(f[3].c_str(), nullptr, 10));
    return SetValue(f[1], f[2], REG_DWORD, &value, sizeof(value)) ? 0 : 1;
  }
  if (command == L"delvalue" && f.size() == 3) {
    const LSTATUS s = RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, f[1].c_str(), f[2].c_str());
    return s == ERROR_SUCCESS || s == ERROR_FILE_NOT_FOUND ? 0 : 1;
  }
  if (command == L"delkey" && f.size() == 2) {
    const LSTATUS s = RegDeleteTreeW(HKEY_LOCAL_MACHINE, f[1].c_str());
    if (s != ERROR_SUCCESS && s != ERROR_FILE_NOT_FOUND) return 1;
    // RegDeleteTreeW leaves the key itself.
    const LSTATUS d = RegDeleteKeyW(HKEY_LOCAL_MACHINE, f[1].c_str());
    return d == ERROR_SUCCESS || d == ERROR_FILE_NOT_FOUND ? 0 : 1;
  }
  return 2;
}

}  // namespace

int main() {
  int status = 0;
  std::string line;
  char buffer[4096];
  while (std::fgets(buffer, sizeof(buffer), stdin) != nullptr) {
    line += buffer;
    if (line.empty() || (line.back() != '\n' && !std::feof(stdin))) continue;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (!line.empty()) {
      const int result = Run(Fields(line));
      if (result != 0) {
        std::fprintf(stderr, "registry writer: %s: %s\n", result == 2 ? "unknown" : "failed",
                     line.c_str());
        if (result > status) status = result;
      }
    }
    line.clear();
  }
  return status;
}
