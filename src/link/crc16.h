#pragma once

#include <cstdint>
#include <span>

namespace velto::link {

// CRC-16/X.25, the HDLC frame check sequence: reflected polynomial 0x8408, initial 0xFFFF.
inline constexpr std::uint16_t kCrcInit = 0xFFFF;
// The register value a receiver ends at after running payload and received CRC together.
inline constexpr std::uint16_t kCrcGood = 0xF0B8;

// Runs the register over data without the final complement.
std::uint16_t CrcUpdate(std::uint16_t crc, std::span<const std::uint8_t> data);
// The frame check sequence of data (complemented), sent low byte first.
std::uint16_t FrameCrc(std::span<const std::uint8_t> data);
// True when data ends with its own correct frame check sequence.
bool FrameCrcOk(std::span<const std::uint8_t> payload_and_crc);

}  // namespace velto::link
