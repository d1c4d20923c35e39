#pragma once

// Requests and replies of the boot-loader download protocol as pure functions over bytes. Request
// fields are big-endian; replies are the unframed payloads without their CRC.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velto {

// What the boot loader says about itself and its flash in a parameter reply.
struct DmssParameters {
  std::uint8_t reply_code = 0;
  std::uint8_t version = 0;
  std::uint8_t min_version = 0;
  std::uint32_t max_write_size = 0;  // little-endian on the wire, unlike the requests
  std::uint8_t reserved = 0;         // reply byte 7, passed on as it came
  std::uint8_t size_code = 0;
  std::uint32_t flash_size = 0;        // bytes, derived from the size code
  std::uint8_t size_code_clipped = 0;  // the size code, or 0 when the loader reports 7 or more
  std::uint8_t flash_type = 0;         // 0 when the loader reports 35 or more
  std::string flash_vendor = "Unknown";
  std::string flash_name = "Unknown";
  std::uint16_t nak_reason = 0;
};

namespace dmss {

inline constexpr std::uint8_t kCmdAck = 0x02;
inline constexpr std::uint8_t kCmdNak = 0x03;
inline constexpr std::uint8_t kCmdGo = 0x05;
inline constexpr std::uint8_t kCmdNop = 0x06;
inline constexpr std::uint8_t kCmdParameters = 0x07;
inline constexpr std::uint8_t kCmdParametersReply = 0x08;
inline constexpr std::uint8_t kCmdWrite32 = 0x0F;

// The most data one write carries: the request must fit the transmit buffer.
inline constexpr std::size_t kMaxWriteData = 1024;

std::vector<std::uint8_t> BuildWrite32(std::uint32_t address, std::span<const std::uint8_t> data);
std::vector<std::uint8_t> BuildGo(std::uint16_t segment);

std::uint32_t FlashSizeFromCode(std::uint8_t code);
// The record of any reply: the fields of a parameter reply (missing fields read as 0), only the
// reply code otherwise.
DmssParameters ParseReply(std::span<const std::uint8_t> reply);

}  // namespace dmss
}  // namespace velto
