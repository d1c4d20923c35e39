/*
 * Builds and parses Sahara packets as byte vectors and spans, with no port access. Builders write
 * little-endian words through ByteWriter. Parsers read through ByteReader, whose optional results
 * are empty where the bytes are missing. HasLayout gates the fixed-length packets, while
 * ParseHello takes any declared length. PacketProgressOf tells the raw reader when a packet is
 * complete, and ReadDataSpan sizes the answer to a read request against what is left of the image.
 */
#include "commands/sahara_codec.h"

#include "link/byte_order.h"

namespace velto::sahara {
namespace {

constexpr std::uint32_t kMinVersion = 1;
// Six words, the last of them (mode) read at offset 20.
constexpr std::size_t kHelloFieldsLength = 24;  // command .. mode

// Checks command and declared length, and that the declared length really arrived.
bool HasLayout(const link::ByteReader& r, std::uint32_t command, std::uint32_t length) {
  // A word the bytes do not hold reads as an empty optional, which equals no command or length, so
  // a short packet fails here instead of being read past its end. Bytes beyond the declared length
  // are tolerated.
  return r.U32Le(0) == command && r.U32Le(4) == length && r.size() >= length;
}

}  // namespace

std::vector<std::uint8_t> BuildHelloResponse() {
  // Six words (24 bytes) plus 24 bytes of zeros give the 48 bytes that kHelloResponseLength
  // declares.
  return link::ByteWriter()
      .U32Le(kCmdHelloResponse)
      .U32Le(kHelloResponseLength)
      .U32Le(kVersion)
      .U32Le(kMinVersion)
      .U32Le(0)  // status
      .U32Le(0)  // mode
      .Zeros(6 * 4)
      .Take();
}

std::vector<std::uint8_t> BuildDone() {
  return link::ByteWriter().U32Le(kCmdDone).U32Le(kDoneLength).Take();
}

std::optional<SaharaHello> ParseHello(std::span<const std::uint8_t> packet) {
  const link::ByteReader r(packet);
  // The size check is what lets the three dereferences below read offsets 4, 8 and 20.
  if (r.U32Le(0) != kCmdHello || r.size() < kHelloFieldsLength) return std::nullopt;
  SaharaHello hello;
  hello.length = *r.U32Le(4);
  hello.version = *r.U32Le(8);
  hello.mode = *r.U32Le(20);
  return hello;
}

std::optional<SaharaReadData> ParseReadData(std::span<const std::uint8_t> packet) {
  const link::ByteReader r(packet);
  // HasLayout has confirmed 20 bytes, so the words at 8, 12 and 16 (image id, offset, length)
  // exist.
  if (!HasLayout(r, kCmdReadData, kReadDataLength)) return std::nullopt;
  return SaharaReadData{*r.U32Le(8), *r.U32Le(12), *r.U32Le(16)};
}

std::optional<std::uint32_t> ParseEndOfImageSuccess(std::span<const std::uint8_t> packet) {
  const link::ByteReader r(packet);
  // The status word at offset 12 must be zero; a packet with any other status yields nothing.
  if (!HasLayout(r, kCmdEndOfImage, kEndOfImageLength) || r.U32Le(12) != 0u) return std::nullopt;
  return *r.U32Le(8);
}

bool IsDoneResponse(std::span<const std::uint8_t> packet) {
  return HasLayout(link::ByteReader(packet), kCmdDoneResponse, kDoneResponseLength);
}

PacketProgress PacketProgressOf(std::span<const std::uint8_t> bytes, std::size_t max_packet) {
  const link::ByteReader r(bytes);
  if (r.size() < kHeaderLength) return PacketProgress::kOwed;
  const std::uint32_t length = *r.U32Le(4);
  // Example: 12 bytes received with a length field of 8 is unsure, while 20 bytes with a field of
  // 48 is still owed.
  if (length < kHeaderLength || length > max_packet || length < r.size()) {
    return PacketProgress::kUnsure;
  }
  return length == r.size() ? PacketProgress::kWhole : PacketProgress::kOwed;
}

std::optional<std::size_t> ReadDataSpan(const SaharaReadData& request, std::uint64_t image_size,
                                        std::uint64_t sent) {
  // Checking sent first keeps image_size - sent from wrapping. Example: image 1000, sent 900,
  // length 200 gives 200 > 100, so nothing is returned.
  if (request.offset > image_size || sent > image_size) return std::nullopt;
  if (request.length > image_size - sent) return std::nullopt;
  return static_cast<std::size_t>(request.length);
}

}  // namespace velto::sahara
