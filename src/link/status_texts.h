#pragma once

#include <cstdint>
#include <string>

namespace velto::link {

// The fixed English reasons the router's replies map to. Codes without a text give the text
// described per table (empty, "unknow reason" or "Illegal reason"), word for word, so that a log
// can be searched for the texts people quote.
std::string DiagErrorText(std::uint8_t reply_code);
std::string DmssNakText(std::uint16_t reason);
std::string NvStatusText(std::uint16_t status);
std::string StreamErrorText(std::uint32_t code);

// Low-level reasons left in LastError by the exchange.
inline constexpr const char* kTextCannotSend = "Port Cannot Send desired data to the Phone";
inline constexpr const char* kTextCannotReceive = "Port Cannot Receive Desired Data from the Phone";
inline constexpr const char* kTextReplyTooLong = "The Received Data from the Phone is failed";
inline constexpr const char* kTextNoEndFlag = "the Received Data is Wrong without End Flag(0x7e)";
inline constexpr const char* kTextWrongCrc = "the Received Data is Wrong with Wrong CRC Checksum";
inline constexpr const char* kTextStreamCrc = "the Received Data is Wrong with CRC Checksum";
// The port failed the way a device that has left the bus fails (unplugged, or re-enumerated after
// a reset): nothing more can pass on this handle.
inline constexpr const char* kTextDeviceGone = "the router has left USB (the port is gone)";
// A correctly framed reply too short to hold the fields its command reads.
inline constexpr const char* kTextReplyTooShort = "the Received Data is too short";

// Formats a command's failure sentence around the reason of the layer below: the pattern holds
// one "%s" (the reason) and may hold one "%d" before it (an item number), nothing else.
std::string FormatSentence(const char* pattern, const std::string& reason);
std::string FormatSentence(const char* pattern, long number, const std::string& reason);

}  // namespace velto::link
