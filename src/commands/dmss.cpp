// The boot-loader download commands that load the flash programmer into RAM and start it.
#include "commands/dmss_codec.h"
#include "commands/packet.h"
#include "link/byte_order.h"
#include "link/status_texts.h"

namespace velto {
namespace {

constexpr std::uint32_t kCommandTimeoutMs = 2000;
constexpr std::uint8_t kFlashInfoAttempts = 3;
constexpr std::uint32_t kWriteTimeoutMs = 15000;

std::string UnexpectedReply(std::uint8_t code) {
  return "the Phone answered with code 0x" + link::HexText(std::span(&code, 1));
}

}  // namespace

bool CPacket::DmssNop() {
  constexpr const char* kSentence = "Cannot Do No Operation, Since %s";
  const std::uint8_t request[] = {dmss::kCmdNop};
  if (!ExchangeOrFail(LinkMode::Dmss, request, 1, kCommandTimeoutMs, kSentence)) return false;
  if (reply_code() == dmss::kCmdAck) return true;
  // Name the code that came instead of an ACK rather than repeat a stale reason.
  return Fail(link::FormatSentence(kSentence, UnexpectedReply(reply_code())));
}

bool CPacket::GetFlashInfo(DmssParameters& parameters) {
  parameters = {};
  const std::uint8_t request[] = {dmss::kCmdParameters};
  if (!ExchangeOrFail(LinkMode::Dmss, request, kFlashInfoAttempts, kCommandTimeoutMs,
                      "Cannot Get flash Information, Since %s")) {
    return false;
  }
  parameters = dmss::ParseReply(ReplyPayload());
  return true;
}

bool CPacket::DmssWrite32(std::span<const std::uint8_t> data, std::uint32_t address) {
  constexpr const char* kSentence = "Write a Block of Data to Memory Failed, Since %s";
  if (data.size() > dmss::kMaxWriteData) {
    return Fail(link::FormatSentence(kSentence, "the block is longer than 1024 bytes"));
  }
  return ExchangeOrFail(LinkMode::Dmss, dmss::BuildWrite32(address, data), 1, kWriteTimeoutMs,
                        kSentence);
}

bool CPacket::DmssGo(std::uint16_t segment) {
  return ExchangeOrFail(LinkMode::Dmss, dmss::BuildGo(segment), 1, kCommandTimeoutMs,
                        "Cannot begin execution at an address, Since %s");
}

}  // namespace velto
