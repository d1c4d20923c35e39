// Code-page conversion through the system's own converter.
#include <windows.h>

#include <climits>

#include "platform/codepage.h"
#include "platform/utf16_bytes.h"

namespace velto::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 text is passed to the API as wchar_t");

constexpr unsigned kUtf16Le = 1200;
constexpr unsigned kUtf16Be = 1201;
constexpr unsigned kGb18030 = 54936;

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// The system converter leaves UTF-16 to its callers: convert it here, byte order by code page;
// an odd last byte is half a character and shows as the replacement character.
std::u16string DecodeUtf16(std::span<const std::uint8_t> bytes, bool big_endian) {
  std::u16string text = Utf16FromBytes(bytes, big_endian);
  if (bytes.size() % 2 != 0) text.push_back(u'\uFFFD');
  return text;
}

// Code pages that hold every character keep surrogate pairs; elsewhere a pair stands for one
// missing character and becomes one default character, as a lone surrogate does.
std::u16string OneUnitPerCharacter(unsigned code_page, std::u16string_view text) {
  std::u16string out(text);
  if (code_page == kCodePageUtf8 || code_page == kGb18030) return out;
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (IsHighSurrogate(text[i]) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      out.push_back(u'\uFFFD');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

unsigned SystemAnsiCodePage() {
  return ::GetACP();
}

std::optional<std::u16string> DecodeCodePage(unsigned code_page,
                                             std::span<const std::uint8_t> bytes) {
  if (code_page == kUtf16Le || code_page == kUtf16Be) {
    return DecodeUtf16(bytes, code_page == kUtf16Be);
  }
  if (!::IsValidCodePage(code_page) || bytes.size() > INT_MAX) return std::nullopt;
  if (bytes.empty()) return std::u16string();
  // No error flag: bytes that do not decode become the replacement character.
  const auto* in = reinterpret_cast<const char*>(bytes.data());
  const int in_size = static_cast<int>(bytes.size());
  const int size = ::MultiByteToWideChar(code_page, 0, in, in_size, nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::u16string text(static_cast<std::size_t>(size), u'\0');
  if (::MultiByteToWideChar(code_page, 0, in, in_size, reinterpret_cast<wchar_t*>(text.data()),
                            size) != size) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> EncodeCodePage(unsigned code_page, std::u16string_view text) {
  if (code_page == kUtf16Le || code_page == kUtf16Be) {
    return Utf16ToBytes(text, code_page == kUtf16Be);
  }
  if (!::IsValidCodePage(code_page) || text.size() > INT_MAX) return std::nullopt;
  if (text.empty()) return std::string();
  const std::u16string units = OneUnitPerCharacter(code_page, text);
  // No flags and no default character of our own: characters the code page lacks become its
  // default character (the only form UTF-8 and UTF-7 accept too).
  const auto* in = reinterpret_cast<const wchar_t*>(units.data());
  const int in_size = static_cast<int>(units.size());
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
