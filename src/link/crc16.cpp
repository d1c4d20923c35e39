#include "link/crc16.h"

#include <array>

namespace velto::link {
namespace {

constexpr std::array<std::uint16_t, 256> MakeTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1u) ? (crc >> 1) ^ 0x8408u : crc >> 1;
    table[i] = static_cast<std::uint16_t>(crc);
  }
  return table;
}

constexpr auto kTable = MakeTable();

}  // namespace

std::uint16_t CrcUpdate(std::uint16_t crc, std::span<const std::uint8_t> data) {
  for (const std::uint8_t byte : data) {
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ byte) & 0xFFu]);
  }
  return crc;
}

std::uint16_t FrameCrc(std::span<const std::uint8_t> data) {
  return static_cast<std::uint16_t>(~CrcUpdate(kCrcInit, data));
}

bool FrameCrcOk(std::span<const std::uint8_t> payload_and_crc) {
  return !payload_and_crc.empty() && CrcUpdate(kCrcInit, payload_and_crc) == kCrcGood;
}

}  // namespace velto::link
