/*
 * Constructs the router link over the given ports and clock, and stores a service programming code
 * only when it is exactly six ASCII digits; otherwise the previous code stays.
 */
#include "commands/packet.h"

#include <algorithm>

namespace velto {

CPacket::CPacket(platform::SerialPorts& ports, const platform::Clock& clock)
    : PacketLink(ports, clock) {}

bool CPacket::SetServiceProgrammingCode(const std::string& code) {
  if (code.size() != 6 ||
      !std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  spc_ = code;
  return true;
}

}  // namespace velto
