#include "link/crc16.h"

#include <array>

namespace velto::link {
namespace {

// Eight tables: table k gives the register's change for a byte followed by k zero bytes, so eight
// bytes are folded into the 16-bit register in one step (slicing by eight).
using CrcTables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr CrcTables MakeTables() {
  CrcTables t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0x8408u : crc >> 1;
    t[0][i] = static_cast<std::uint16_t>(crc);
  }
  for (std::size_t k = 1; k < t.size(); ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const std::uint16_t prev = t[k - 1][i];
      t[k][i] = static_cast<std::uint16_t>((prev >> 8) ^ t[0][prev & 0xFFu]);
    }
  }
  return t;
}

constexpr CrcTables kTables = MakeTables();

}  // namespace

std::uint16_t CrcUpdate(std::uint16_t crc, std::span<const std::uint8_t> data) {
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  unsigned c = crc;
  for (; n >= 8; n -= 8, p += 8) {
    c ^= static_cast<unsigned>(p[0]) | (static_cast<unsigned>(p[1]) << 8);
    c = kTables[7][c & 0xFFu] ^ kTables[6][c >> 8] ^ kTables[5][p[2]] ^ kTables[4][p[3]] ^
        kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
  }
  for (; n > 0; --n, ++p) c = (c >> 8) ^ kTables[0][(c ^ *p) & 0xFFu];
  return static_cast<std::uint16_t>(c);
}

std::uint16_t FrameCrc(std::span<const std::uint8_t> data) {
  return static_cast<std::uint16_t>(~CrcUpdate(kCrcInit, data));
}

bool FrameCrcOk(std::span<const std::uint8_t> payload_and_crc) {
  return !payload_and_crc.empty() && CrcUpdate(kCrcInit, payload_and_crc) == kCrcGood;
}

}  // namespace velto::link
