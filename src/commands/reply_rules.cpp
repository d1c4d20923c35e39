// How each link mode judges a reply that unframed correctly, and what the streaming replies leave
// behind for the commands (hello identifier, block acknowledgements, maker replies).
#include <algorithm>

#include "link/byte_order.h"
#include "link/packet.h"
#include "link/status_texts.h"

namespace velto {
namespace {

constexpr std::uint8_t kDmssNak = 0x03;

constexpr std::uint8_t kStreamHelloReply = 0x02;
constexpr std::uint8_t kStreamBlockWritten = 0x08;
constexpr std::uint8_t kStreamError = 0x0D;
constexpr std::uint8_t kStreamPartitionReply = 0x1A;
constexpr std::uint8_t kStreamMakerReply1E = 0x1E;
constexpr std::uint8_t kStreamMakerReply29 = 0x29;

constexpr std::size_t kHelloIdLengthAt = 43;

bool IsAcceptedStreamCode(std::uint8_t code) {
  constexpr std::uint8_t kAccepted[] = {0x04, 0x06, 0x08, 0x0A, 0x0C, 0x0E, 0x10,
                                        0x12, 0x14, 0x16, 0x18, 0x1C, 0x1E, 0x29};
  return std::find(std::begin(kAccepted), std::end(kAccepted), code) != std::end(kAccepted);
}

}  // namespace

bool CPacket::AcceptDmssReply(std::span<const std::uint8_t> reply) {
  const link::ByteReader r(reply);
  if (r.U8(0) != kDmssNak) return true;
  SetLastError(link::DmssNakText(r.U16Be(1).value_or(0)));
  return false;
}

bool CPacket::AcceptStreamReply(std::span<const std::uint8_t> reply) {
  const link::ByteReader r(reply);
  const std::uint8_t code = r.U8(0).value_or(0);
  switch (code) {
    case kStreamHelloReply: {
      // Keep at most 100 identifier bytes, and never more than the reply really holds.
      const std::size_t claimed = r.U8(kHelloIdLengthAt).value_or(0);
      const std::size_t present =
          reply.size() > kHelloIdLengthAt + 1 ? reply.size() - (kHelloIdLengthAt + 1) : 0;
      hello_length_ = std::min({claimed, present, kHelloDataMax});
      hello_data_.fill(0);
      std::copy_n(reply.begin() + kHelloIdLengthAt + 1, hello_length_, hello_data_.begin());
      return true;
    }
    case kStreamPartitionReply: {
      const std::uint8_t status = r.U8(1).value_or(0xFF);
      if (status == 0) override_flag_ = 0;
      if (status == 1) override_flag_ = 1;
      return status == 0;
    }
    case kStreamError:
      SetLastError(link::StreamErrorText(r.U32Le(1).value_or(0)));
      return false;
    default:
      return IsAcceptedStreamCode(code);
  }
}

bool CPacket::InterpretStreamFrame(std::span<const std::uint8_t> frame) {
  const link::ByteReader r(frame);
  switch (r.U8(0).value_or(0)) {
    case kStreamBlockWritten:
      if (const auto address = r.U32Le(1); address && acks_.count < kMaxStreamAcks) {
        acks_.addresses[acks_.count++] = *address;
      }
      return true;
    case kStreamError:
      SetLastError(link::StreamErrorText(r.U32Le(1).value_or(0)));
      return false;
    case kStreamMakerReply1E:
    case kStreamMakerReply29:
      maker_reply_.code = frame[0];
      for (std::size_t i = 0; i < maker_reply_.bytes.size(); ++i) {
        maker_reply_.bytes[i] = r.U8(1 + i).value_or(0);
      }
      return true;
    default:
      return true;
  }
}

}  // namespace velto
