#include "commands/stream_codec.h"

#include <string>

#include "link/byte_order.h"

namespace velto::stream {
namespace {

constexpr std::uint8_t kProtocolVersion = 0x02;
constexpr std::uint8_t kCompatibleVersion = 0x02;
constexpr std::uint8_t kFeatureBits = 0x03;
constexpr std::uint8_t kNopArgument = 0x11;

}  // namespace

std::vector<std::uint8_t> BuildHello() {
  link::ByteWriter w;
  w.U8(kCmdHello);
  for (const char c : kHelloMagic) w.U8(static_cast<std::uint8_t>(c));
  return w.U8(kProtocolVersion).U8(kCompatibleVersion).U8(kFeatureBits).Take();
}

std::vector<std::uint8_t> BuildSecurityMode(std::uint8_t mode) {
  return {kCmdSecurityMode, mode};
}

std::vector<std::uint8_t> BuildPartitionTable(bool override_table,
                                              std::span<const std::uint8_t> table) {
  return link::ByteWriter().U8(kCmdPartitionTable).U8(override_table ? 1 : 0).Bytes(table).Take();
}

std::vector<std::uint8_t> BuildOpenMultiImage(std::uint8_t type,
                                              std::span<const std::uint8_t> header) {
  return link::ByteWriter().U8(kCmdOpenMultiImage).U8(type).Bytes(header).Take();
}

std::vector<std::uint8_t> BuildWrite(std::uint32_t address, std::span<const std::uint8_t> data) {
  return link::ByteWriter().U8(kCmdWrite).U32Le(address).Bytes(data).Take();
}

std::vector<std::uint8_t> BuildNop() {
  return {kCmdNop, kNopArgument};
}

std::vector<std::uint8_t> BuildMakerRequest(std::uint8_t code, std::uint32_t value) {
  return link::ByteWriter().U8(code).U32Le(1).U32Be(value).U8(1).Take();
}

FlashLogVerdict ScanFlashLog(std::string_view text) {
  for (char step = '1'; step <= '8'; ++step) {
    const std::string failed = std::string("scfled step") + step;
    if (text.find(failed) != std::string_view::npos) return FlashLogVerdict::kRejected;
  }
  if (text.find("log step8") != std::string_view::npos) return FlashLogVerdict::kFinished;
  if (text.find("scfled succss") != std::string_view::npos) return FlashLogVerdict::kSucceeded;
  return FlashLogVerdict::kNone;
}

}  // namespace velto::stream
