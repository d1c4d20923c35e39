#pragma once

// Numbers from the router as the hexadecimal text people compare with the router's labels.

#include <cstdint>
#include <string>

namespace velto::link {

// "0x" and eight upper-case digits, e.g. 0x0000ABCD.
inline std::string Hex32(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
  return text;
}

}  // namespace velto::link
