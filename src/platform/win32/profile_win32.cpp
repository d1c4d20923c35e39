// Profile files through the system's own reader.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/profile.h"

namespace velto::platform {
namespace {

std::wstring Wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  }
  return out;
}

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
  }
  return out;
}

}  // namespace

std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback) {
  if (path.empty()) return std::string(fallback);
  const std::wstring wide_path = Wide(path);
  const std::wstring wide_section = Wide(section);
  const std::wstring wide_key = Wide(key);
  const std::wstring wide_fallback = Wide(fallback);
  // The reader cuts a value that does not fit and says so only by filling the buffer: grow it
  // until the value fits with room to spare.
  std::vector<wchar_t> buffer(512);
  for (;;) {
    const DWORD n = ::GetPrivateProfileStringW(
        wide_section.c_str(), wide_key.c_str(), wide_fallback.c_str(), buffer.data(),
        static_cast<DWORD>(buffer.size()), wide_path.c_str());
    if (n + 1 < buffer.size() || buffer.size() >= (1u << 20)) {
      return Utf8(std::wstring(buffer.data(), n));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace velto::platform
