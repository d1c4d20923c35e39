// How each link mode judges a reply that unframed correctly, and what the streaming replies leave
// behind for the commands (hello identifier, block acknowledgements, maker replies). The bytes
// are read by the pure parsers of the codecs.
#include <algorithm>

#include "commands/packet.h"
#include "commands/stream_codec.h"
#include "link/byte_order.h"
#include "link/status_texts.h"

namespace velto {
namespace {

constexpr std::uint8_t kDmssNak = 0x03;

}  // namespace

bool CPacket::AcceptReply(LinkMode mode, std::span<const std::uint8_t> payload) {
  switch (mode) {
    case LinkMode::Dmss:
      return AcceptDmssReply(payload);
    case LinkMode::Stream:
      return AcceptStreamReply(payload);
    case LinkMode::Diag:
    case LinkMode::RawDiag:
      return true;
  }
  return false;
}

bool CPacket::AcceptDmssReply(std::span<const std::uint8_t> reply) {
  const link::ByteReader r(reply);
  if (r.U8(0) != kDmssNak) return true;
  SetLastError(link::DmssNakText(r.U16Be(1).value_or(0)));
  return false;
}

bool CPacket::AcceptStreamReply(std::span<const std::uint8_t> reply) {
  const stream::StreamReply parsed = stream::ParseReply(reply);
  if (parsed.code == 0x02) {
    hello_data_.fill(0);
    hello_length_ = parsed.hello_id.size();
    std::copy(parsed.hello_id.begin(), parsed.hello_id.end(), hello_data_.begin());
  }
  if (parsed.partition_status == std::uint8_t{0}) override_flag_ = 0;
  if (parsed.partition_status == std::uint8_t{1}) override_flag_ = 1;
  if (parsed.error_code) SetLastError(link::StreamErrorText(*parsed.error_code));
  return parsed.accepted;
}

bool CPacket::InterpretStreamFrame(std::span<const std::uint8_t> frame) {
  const stream::StreamFrameEffect effect = stream::ParseFrameEffect(frame);
  using Kind = stream::StreamFrameEffect::Kind;
  switch (effect.kind) {
    case Kind::kBlockWritten:
      if (acks_.count < kMaxStreamAcks) acks_.addresses[acks_.count++] = effect.address;
      return true;
    case Kind::kError:
      SetLastError(link::StreamErrorText(effect.error_code));
      return false;
    case Kind::kMakerReport:
      maker_reply_.code = effect.code;
      maker_reply_.bytes = effect.bytes;
      return true;
    case Kind::kIgnored:
      break;
  }
  return true;
}

}  // namespace velto
