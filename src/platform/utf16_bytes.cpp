/*
 * Turns UTF-16 code units into bytes and back, two bytes per unit in the chosen byte order,
 * passing every unit through unchecked.
 */
#include "platform/utf16_bytes.h"

namespace velto::platform {

std::string Utf16ToBytes(std::u16string_view text, bool big_endian) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t unit : text) {
    // Unit 0x20AC splits into high 0x20 and low 0xAC, stored AC 20 little-endian and 20 AC
    // big-endian.
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes.push_back(big_endian ? high : low);
    bytes.push_back(big_endian ? low : high);
  }
  return bytes;
}

std::u16string Utf16FromBytes(std::span<const std::uint8_t> bytes, bool big_endian) {
  std::u16string text;
  text.reserve(bytes.size() / 2);
  // The loop stops before an odd last byte, so five bytes give two units.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const unsigned high = big_endian ? bytes[i] : bytes[i + 1];
    const unsigned low = big_endian ? bytes[i + 1] : bytes[i];
    text.push_back(static_cast<char16_t>(high << 8 | low));
  }
  return text;
}

}  // namespace velto::platform
