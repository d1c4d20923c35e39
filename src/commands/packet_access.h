#pragma once

// The door through which the command files' own helpers reach a CPacket's exchange, so that a
// helper added or changed in commands/ never touches the link's header.

#include <cstdint>
#include <span>
#include <string>

#include "commands/packet.h"

namespace velto::commands {

struct PacketAccess {
  static bool Exchange(CPacket& packet, LinkMode mode, std::span<const std::uint8_t> request,
                       std::uint8_t attempts, std::uint32_t timeout_ms) {
    return packet.Exchange(mode, request, attempts, timeout_ms);
  }
  static bool ExchangeOrFail(CPacket& packet, LinkMode mode, std::span<const std::uint8_t> request,
                             std::uint8_t attempts, std::uint32_t timeout_ms,
                             const char* sentence) {
    return packet.ExchangeOrFail(mode, request, attempts, timeout_ms, sentence);
  }
  static std::span<const std::uint8_t> ReplyPayload(const CPacket& packet) {
    return packet.ReplyPayload();
  }
  static bool Fail(CPacket& packet, std::string sentence) {
    return packet.Fail(std::move(sentence));
  }
  static bool Fail(CPacket& packet, link::LinkFault fault, std::string sentence) {
    return packet.Fail(fault, std::move(sentence));
  }
};

}  // namespace velto::commands
