/*
 * Builds the streaming command payloads and reads their replies as pure byte functions. Each
 * builder starts with its command byte and little-endian fields. ParseReply summarises a reply to
 * an exchange for AcceptStreamReply: code, acceptance, hello id, partition status and error.
 * ParseFrameEffect classifies frames read outside an exchange, and ScanFlashLog looks for markers
 * in accumulated log text.
 */
#include "commands/stream_codec.h"

#include <algorithm>
#include <string>

#include "link/byte_order.h"

namespace velto::stream {
namespace {

constexpr std::uint8_t kProtocolVersion = 0x02;
constexpr std::uint8_t kCompatibleVersion = 0x02;
constexpr std::uint8_t kFeatureBits = 0x03;
constexpr std::uint8_t kNopArgument = 0x11;

constexpr std::uint8_t kHelloReply = 0x02;
constexpr std::uint8_t kBlockWritten = 0x08;
constexpr std::uint8_t kErrorReply = 0x0D;
constexpr std::uint8_t kPartitionReply = 0x1A;
constexpr std::uint8_t kMakerReport1E = 0x1E;
constexpr std::uint8_t kMakerReport29 = 0x29;
constexpr std::size_t kHelloIdLengthAt = 43;
constexpr std::size_t kHelloIdMax = 100;

bool IsAcceptedCode(std::uint8_t code) {
  constexpr std::uint8_t kAccepted[] = {0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x10,
                                        0x12, 0x14, 0x16, 0x18, 0x1C, 0x1E, 0x29};
  return std::find(std::begin(kAccepted), std::end(kAccepted), code) != std::end(kAccepted);
}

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
  // The leading word is little-endian while the value is big-endian.
  return link::ByteWriter().U8(code).U32Le(1).U32Be(value).U8(1).Take();
}

StreamReply ParseReply(std::span<const std::uint8_t> reply) {
  const link::ByteReader r(reply);
  StreamReply out;
  out.code = r.U8(0).value_or(0);
  switch (out.code) {
    case kHelloReply: {
      // The identifier's length byte sits at offset 43 and the identifier starts at 44. Example: a
      // 60-byte reply claiming 20 holds only 16, so n is 16.
      const std::size_t claimed = r.U8(kHelloIdLengthAt).value_or(0);
      const std::size_t present =
          reply.size() > kHelloIdLengthAt + 1 ? reply.size() - (kHelloIdLengthAt + 1) : 0;
      const std::size_t n = std::min({claimed, present, kHelloIdMax});
      // The id is a view into reply, not a copy; AcceptStreamReply copies it out before the bytes
      // go away.
      out.hello_id =
          n == 0 ? std::span<const std::uint8_t>{} : reply.subspan(kHelloIdLengthAt + 1, n);
      out.accepted = true;
      break;
    }
    case kPartitionReply:
      // A missing status byte reads as 0xFF: not accepted, and neither 0 nor 1, so
      // AcceptStreamReply leaves the override flag alone.
      out.partition_status = r.U8(1).value_or(0xFF);
      out.accepted = *out.partition_status == 0;
      break;
    case kErrorReply:
      // An error reply is never accepted; a missing code reads as 0.
      out.error_code = r.U32Le(1).value_or(0);
      break;
    default:
      out.accepted = IsAcceptedCode(out.code);
      break;
  }
  return out;
}

StreamFrameEffect ParseFrameEffect(std::span<const std::uint8_t> frame) {
  const link::ByteReader r(frame);
  StreamFrameEffect out;
  const std::uint8_t code = r.U8(0).value_or(0);
  // An empty frame returns the effect as default-constructed.
  if (frame.empty()) return out;
  switch (code) {
    case kBlockWritten:
      // A block-written frame too short for its address keeps the default kind and records
      // nothing.
      if (const auto address = r.U32Le(1)) {
        out.kind = StreamFrameEffect::Kind::kBlockWritten;
        out.address = *address;
      }
      break;
    case kErrorReply:
      out.kind = StreamFrameEffect::Kind::kError;
      out.error_code = r.U32Le(1).value_or(0);
      break;
    case kMakerReport1E:
    case kMakerReport29:
      out.kind = StreamFrameEffect::Kind::kMakerReport;
      out.code = code;
      // Missing bytes read as zero, which the maker waits treat as status 0.
      for (std::size_t i = 0; i < out.bytes.size(); ++i) out.bytes[i] = r.U8(1 + i).value_or(0);
      break;
    default:
      break;
  }
  return out;
}

// Any of the failure markers for steps 1 to 8 wins over the finish and success markers found in
// the same text.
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
