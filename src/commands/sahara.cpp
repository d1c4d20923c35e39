// The Sahara exchange with a boot ROM that pulls the flash programmer itself. Packets are
// unframed, so they are written raw and read as whatever the port holds once it stops growing.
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
  const std::uint64_t limit = clock().Scaled(kRawTimeoutMs);
  const std::uint64_t start = clock().NowMs();
  std::size_t pending = 0;
  for (;;) {
    pending = QueuedInput();
    clock().Sleep(kRawSampleMs);
    if (pending != 0 && QueuedInput() == pending) break;
    if (clock().NowMs() - start > limit) {
      pending = 0;
      break;
    }
  }
  if (pending == 0) return Fail(link::kTextCannotReceive);
  if (pending > kMaxReply) return Fail(link::kTextReplyTooLong);
  return ReadPending() != 0;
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
