// The Sahara exchange with a boot ROM that pulls the flash programmer itself. Packets are
// unframed: they are written raw and read until their length field is met.
#include "commands/packet.h"
#include "commands/sahara_codec.h"
#include "link/status_texts.h"

namespace velto {
namespace {

constexpr std::uint32_t kRawTimeoutMs = 5000;
constexpr std::uint32_t kRawSampleMs = 30;

}  // namespace

bool CPacket::SaharaHelloResponse() {
  PurgePort();
  const auto packet = sahara::BuildHelloResponse();
  return WriteRaw(packet) == packet.size();
}

bool CPacket::ReadRaw() {
  ClearReceived();
  const std::uint64_t limit = clock().Scaled(kRawTimeoutMs);
  const std::uint64_t start = clock().NowMs();
  if (link_timing() == link::LinkTiming::kLiteral) {
    // The polled rule: whatever is queued once the count holds still across a sample interval.
    std::size_t pending = 0;
    for (;;) {
      pending = QueuedInput();
      clock().Sleep(kRawSampleMs);
      if (pending != 0 && QueuedInput() == pending) break;
      if (clock().NowMs() - start > limit)
        return Fail(link::LinkFault::kSilent, link::kTextCannotReceive);
    }
    if (pending > kMaxReply) return Fail(link::LinkFault::kGarbled, link::kTextReplyTooLong);
    return ReadPending() != 0;
  }
  // The packet is taken as it arrives. It is whole when its length field is met; a packet whose
  // header or length is not yet all there is owed the rest, however the line pauses, up to the
  // bound. Only a length field that cannot be right is ended by the line going quiet.
  bool quiet = false;
  for (;;) {
    if (const std::size_t queued = QueuedInput(); queued > 0) {
      if (queued > kMaxReply - received().size())
        return Fail(link::LinkFault::kGarbled, link::kTextReplyTooLong);
      ReadMoreRaw(queued);
      quiet = false;
    }
    const auto progress = sahara::PacketProgressOf(received(), kMaxReply);
    if (progress == sahara::PacketProgress::kWhole) return true;
    if (progress == sahara::PacketProgress::kUnsure && quiet) return true;
    if (DeviceGone()) return Fail(link::LinkFault::kGone, link::kTextDeviceGone);
    if (clock().NowMs() - start > limit) {
      // A packet cut short is handed over as it is: its parser refuses it.
      return received().empty() ? Fail(link::LinkFault::kSilent, link::kTextCannotReceive) : true;
    }
    quiet = !WaitForInput(kRawSampleMs);
  }
}

bool CPacket::SaharaReadHello(SaharaHello& hello) {
  hello = {};
  if (!ReadRaw()) return false;
  const auto parsed = sahara::ParseHello(received());
  if (!parsed) return false;
  hello = *parsed;
  return true;
}

bool CPacket::SaharaNextRead(std::uint32_t image_id, SaharaReadData& request) {
  request = {};
  if (!ReadRaw()) return false;
  const auto parsed = sahara::ParseReadData(received());
  if (!parsed || parsed->image_id != image_id) return false;
  request = *parsed;
  return true;
}

bool CPacket::SaharaSendData(std::span<const std::uint8_t> data) {
  PurgePort();
  return WriteRaw(data) == data.size();
}

bool CPacket::SaharaDone() {
  PurgePort();
  const auto packet = sahara::BuildDone();
  if (WriteRaw(packet) != packet.size()) return false;
  return ReadRaw() && sahara::IsDoneResponse(received());
}

bool CPacket::SaharaCheckEndOfImage(std::uint32_t image_id) {
  return ReadRaw() && sahara::ParseEndOfImageSuccess(received()) == image_id;
}

}  // namespace velto
