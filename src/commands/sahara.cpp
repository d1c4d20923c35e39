// The Sahara exchange with a boot ROM that pulls the flash programmer itself. Packets are
// unframed: they are written raw and read until their length field is met or the line goes quiet.
#include "commands/sahara_codec.h"
#include "link/packet.h"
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
  // The packet is taken as it arrives. It is whole when its length field says so, or else once
  // the line has been quiet for a sample interval; the bound on the wait and on the size stay.
  rx_.Clear();
  const std::uint64_t limit = clock().Scaled(kRawTimeoutMs);
  const std::uint64_t start = clock().NowMs();
  bool quiet = false;
  for (;;) {
    if (const std::size_t queued = QueuedInput(); queued > 0) {
      if (queued > kMaxReply - rx_.size()) return Fail(link::kTextReplyTooLong);
      const std::size_t got = ReadPort(rx_.storage().subspan(rx_.size(), queued));
      rx_.Resize(rx_.size() + got);
      quiet = false;
    }
    if (sahara::IsWholePacket(rx_.bytes()) || (quiet && !rx_.empty())) return true;
    if (DeviceGone()) return Fail(link::kTextDeviceGone);
    if (clock().NowMs() - start > limit) return Fail(link::kTextCannotReceive);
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
