/*
 * Converts between UTF-8, UTF-16 and UTF-32LE without the platform, tests bytes for a UTF-8 look
 * and lower-cases ASCII letters. Decoding of UTF-8 or UTF-32 turns bad input into U+FFFD, while
 * encoding from UTF-16 goes through NextCodePoint, whose 0xFFFFFFFF marker for an unpaired
 * surrogate becomes '?'.
 */
#include "config/xml_encoding.h"

namespace velto::config {
namespace {

// Reads the code point starting at `i`, moving `i` past it; unpaired surrogates give 0xFFFFFFFF.
std::uint32_t NextCodePoint(std::u16string_view text, std::size_t& i) {
  // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  const char16_t unit = text[i++];
  if (unit < 0xD800 || unit >= 0xE000) return unit;
  if (unit < 0xDC00 && i < text.size() && text[i] >= 0xDC00 && text[i] < 0xE000) {
    const char16_t low = text[i++];
    return 0x10000u + ((static_cast<std::uint32_t>(unit) - 0xD800u) << 10) + (low - 0xDC00u);
  }
  // Reached for a low surrogate with no high one before it, or a high surrogate with no low one
  // after it.
  return 0xFFFFFFFFu;
}

}  // namespace

std::u16string AsciiLower(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
  }
  return out;
}

// Example: C3 A9 passes. E9 followed by 'a' fails, because E9 asks for two further bytes and 'a'
// is below 0x80. Bytes after the first 0 are not checked.
bool LooksLikeUtf8(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i++];
    if (lead == 0) break;
    if (lead < 0x80) continue;
    std::size_t further = 0;
    if ((lead & 0x20) == 0) {
      further = 1;
    } else if ((lead & 0x10) == 0) {
      further = 2;
    } else if ((lead & 0x08) == 0) {
      further = 3;
    } else {
      return false;
    }
    if (bytes.size() - i < further) return false;
    for (std::size_t k = 0; k < further; ++k) {
      if (bytes[i++] < 0x80) return false;
    }
  }
  return true;
}

// Does not check for values above 0x10FFFF; both converters here filter those out first. Example:
// 0x1F600 gives D83D DE00.
void AppendCodePoint(std::u16string& out, std::uint32_t cp) {
  if (cp >= 0x10000) {
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    out.push_back(static_cast<char16_t>(cp));
  }
}

// Each bad lead byte gives one U+FFFD, including C0, C1, F5 and above, and a stray continuation
// byte. Overlong forms, surrogate values and values above 0x10FFFF also give one U+FFFD.
std::u16string Utf8ToUtf16(std::span<const std::uint8_t> bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    }
    std::size_t further = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
      further = 1, cp = lead & 0x1Fu, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      further = 2, cp = lead & 0x0Fu, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      further = 3, cp = lead & 0x07u, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    std::size_t k = 1;
    // Stops at the first byte that is not a continuation byte, and that byte is decoded afresh on
    // the next round. E2 82 41 gives U+FFFD and then 'A'.
    for (; k <= further && i + k < bytes.size() && (bytes[i + k] & 0xC0) == 0x80; ++k) {
      cp = (cp << 6) | (bytes[i + k] & 0x3Fu);
    }
    // k <= further means the sequence was cut short.
    if (k <= further || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
      out.push_back(0xFFFD);
      i += k;  // skip the lead and the continuation bytes seen
      continue;
    }
    AppendCodePoint(out, cp);
    i += k;
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  return Utf8ToUtf16(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::uint32_t cp = NextCodePoint(text, i);
    if (cp == 0xFFFFFFFFu) {
      out.push_back('?');
    } else if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

// Each group of 4 bytes is one code point, and 1 to 3 trailing bytes add one U+FFFD.
std::u16string Utf32LeToUtf16(std::span<const std::uint8_t> bytes) {
  std::u16string out;
  out.reserve(bytes.size() / 4);
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const std::uint32_t cp = bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) |
                             (static_cast<std::uint32_t>(bytes[i + 3]) << 24);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
      out.push_back(0xFFFD);
    } else {
      AppendCodePoint(out, cp);
    }
  }
  if (bytes.size() % 4 != 0) out.push_back(0xFFFD);
  return out;
}

// Writes four little-endian bytes per code point, using std::string as a byte container.
std::string Utf16ToUtf32Le(std::u16string_view text) {
  std::string out;
  out.reserve(text.size() * 4);
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t cp = NextCodePoint(text, i);
    if (cp == 0xFFFFFFFFu) cp = '?';
    for (int shift = 0; shift < 32; shift += 8)
      out.push_back(static_cast<char>((cp >> shift) & 0xFF));
  }
  return out;
}

}  // namespace velto::config
