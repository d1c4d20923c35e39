#pragma once

// A flash programmer in the format a Sahara boot ROM takes: a 32-bit ELF file with one segment.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto::testing {

// `size` bytes whose one segment claims `claimed` bytes of the file (the whole file when 0).
inline std::vector<std::uint8_t> ElfProgrammer(std::size_t size, std::size_t claimed = 0) {
  std::vector<std::uint8_t> b(size);
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + 5);
  std::fill(b.begin(), b.begin() + 0x100, 0);
  const auto put32 = [&b](std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k)
      b[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
  };
  b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[4] = 1, b[5] = 1, b[6] = 1;
  b[16] = 2;
  put32(28, 52);  // program headers after the ELF header
  b[42] = 32;     // entry size
  b[44] = 1;      // one entry
  const auto body = static_cast<std::uint32_t>((claimed ? claimed : size) - 0x100);
  const std::uint32_t phdr[8] = {1, 0x100, 0x41700000, 0x41700000, body, body, 5, 0x100};
  for (int i = 0; i < 8; ++i) put32(52 + 4 * static_cast<std::size_t>(i), phdr[i]);
  return b;
}

}  // namespace velto::testing
