// Code-page conversion through the system's own converter.
#include <windows.h>

#include <climits>

#include "platform/codepage.h"

namespace velto::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 text is passed to the API as wchar_t");

// MB_ERR_INVALID_CHARS is refused by a few stateful code pages (ISO-2022, UTF-7, symbol): those
// convert without the check.
int ToWide(unsigned code_page, std::span<const std::uint8_t> bytes, wchar_t* out, int out_size) {
  const auto* in = reinterpret_cast<const char*>(bytes.data());
  const int in_size = static_cast<int>(bytes.size());
  const int n = ::MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in, in_size, out, out_size);
  if (n > 0 || ::GetLastError() != ERROR_INVALID_FLAGS) return n;
  return ::MultiByteToWideChar(code_page, 0, in, in_size, out, out_size);
}

}  // namespace

unsigned SystemAnsiCodePage() {
  return ::GetACP();
}

std::optional<std::u16string> DecodeCodePage(unsigned code_page,
                                             std::span<const std::uint8_t> bytes) {
  if (!::IsValidCodePage(code_page) || bytes.size() > INT_MAX) return std::nullopt;
  if (bytes.empty()) return std::u16string();
  const int size = ToWide(code_page, bytes, nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::u16string text(static_cast<std::size_t>(size), u'\0');
  if (ToWide(code_page, bytes, reinterpret_cast<wchar_t*>(text.data()), size) != size) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> EncodeCodePage(unsigned code_page, std::u16string_view text) {
  if (!::IsValidCodePage(code_page) || text.size() > INT_MAX) return std::nullopt;
  if (text.empty()) return std::string();
  // No flags and no default character of our own: characters the code page lacks become its
  // default character (the only form UTF-8 and UTF-7 accept too).
  const auto* in = reinterpret_cast<const wchar_t*>(text.data());
  const int in_size = static_cast<int>(text.size());
  const int size = ::WideCharToMultiByte(code_page, 0, in, in_size, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (::WideCharToMultiByte(code_page, 0, in, in_size, bytes.data(), size, nullptr, nullptr) !=
      size) {
    return std::nullopt;
  }
  return bytes;
}

}  // namespace velto::platform
