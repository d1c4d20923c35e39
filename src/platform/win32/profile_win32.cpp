// Profile files through the system's own reader.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/profile.h"
#include "platform/win32/wide_text.h"

namespace velto::platform {

std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback) {
  if (path.empty()) return std::string(fallback);
  const std::wstring wide_path = WideFromUtf8(path);
  const std::wstring wide_section = WideFromUtf8(section);
  const std::wstring wide_key = WideFromUtf8(key);
  const std::wstring wide_fallback = WideFromUtf8(fallback);
  // The reader cuts a value that does not fit and says so only by filling the buffer: grow it
  // until the value fits with room to spare.
  std::vector<wchar_t> buffer(512);
  for (;;) {
    const DWORD n = ::GetPrivateProfileStringW(
        wide_section.c_str(), wide_key.c_str(), wide_fallback.c_str(), buffer.data(),
        static_cast<DWORD>(buffer.size()), wide_path.c_str());
    if (n + 1 < buffer.size() || buffer.size() >= (1u << 20)) {
      return Utf8FromWide(std::wstring(buffer.data(), n));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace velto::platform
