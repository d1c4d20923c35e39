#pragma once

// UTF-8 inside the program, UTF-16 at the Windows API.

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>

#include "platform/codepage.h"

namespace velto::gui {

// Bytes that are not UTF-8 become U+FFFD.
inline std::wstring Wide(const std::string& text) {
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const std::u16string wide =
      platform::DecodeCodePage(platform::kCodePageUtf8, bytes).value_or(u"");
  return std::wstring(wide.begin(), wide.end());
}

}  // namespace velto::gui
