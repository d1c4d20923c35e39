/*
 * Builds the maker subsystem's requests with link::ByteWriter and reads its replies with
 * link::ByteReader at fixed offsets. The reader's optional results make a short reply give nothing
 * instead of reading past its end. Each parser checks the reply's header echo before trusting any
 * field. The MAC commands are driven by a table: selectors 0 to 3 index kMacCommands for the read
 * and write headers, where the MAC and status sit, and how much header is echoed. The text and NV
 * conversions handle the reversed byte order of item 447.
 */
#include "commands/maker_codec.h"

#include <algorithm>

#include "link/byte_order.h"

namespace velto::maker {
namespace {

struct MacCommand {
  Header read;
  Header write;
  std::size_t read_mac_at;  // where the MAC starts in the read reply
  // status_at is the reply byte that must be 0, e.g. byte 10 for selector 2 and byte 4 for the
  // others.
  bool full_header;         // replies echo all four bytes, else only the first two
  std::size_t status_at;
};

// Selectors 0 to 3.
constexpr MacCommand kMacCommands[] = {
    {{0x4B, 0xCF, 0x00, 0x01}, {0x4B, 0xCE, 0x00, 0x00}, 5, true, 4},
    {{0x4B, 0xFA, 0x05, 0x00}, {0x4B, 0xFA, 0x06, 0x00}, 5, true, 4},
    {{0x4B, 0xD3, 0x00, 0x00}, {0x4B, 0xD3, 0x01, 0x00}, 4, false, 10},
    {{0x4B, 0xC8, 0x01, 0x00}, {0x4B, 0xC8, 0x02, 0x00}, 5, false, 4},
};

// This bound keeps every kMacCommands index inside the table's four entries.
bool IsMakerSelector(int selector) {
  return selector >= 0 && selector <= 3;
}

// Selectors 2 and 3 check only 4B and the subsystem byte, so their replies may differ from the
// request in bytes 2 and 3. A reply shorter than n never matches.
bool EchoesCommand(std::span<const std::uint8_t> reply, const Header& header, bool full) {
  const std::size_t n = full ? header.size() : 2;
  return reply.size() >= n && std::equal(header.begin(), header.begin() + n, reply.begin());
}

// Only uppercase letters are read, so "a" or ":" counts as 0.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

std::vector<std::uint8_t> BuildHeaderOnly(const Header& header) {
  return {header.begin(), header.end()};
}

// The header followed by one value byte gives a five-byte request.
std::vector<std::uint8_t> BuildHeaderByte(const Header& header, std::uint8_t value) {
  return link::ByteWriter().Bytes(header).U8(value).Take();
}

std::vector<std::uint8_t> BuildCalItemsStart(bool more, std::uint16_t count,
                                             const CalItemsBatch& batch) {
  // The layout is 4 header bytes, the more flag, the count as u16 LE, then 50 ids as u32 LE (200
  // bytes). batch.size() is always 50, so rest is 350 - 200 = 150 bytes of 0xFF, for a total of
  // 357 bytes.
  link::ByteWriter w;
  w.Bytes(kCalItemsStart).U8(more ? 1 : 0).U16Le(count);
  for (const std::uint32_t item : batch) w.U32Le(item);
  // The router reads only `count` ids; the rest of the area carries the empty-slot marker.
  const std::size_t rest = kCalItemsIdArea - batch.size() * 4;
  for (std::size_t i = 0; i < rest; ++i) w.U8(0xFF);
  return w.Take();
}

bool HasHeader(std::span<const std::uint8_t> reply, const Header& header) {
  return EchoesCommand(reply, header, true);
}

// A reply of only the four header bytes has no byte 4 and gives nothing.
std::optional<std::uint8_t> StatusByte(std::span<const std::uint8_t> reply, const Header& header) {
  if (!HasHeader(reply, header)) return std::nullopt;
  return link::ByteReader(reply).U8(4);
}

std::optional<std::span<const std::uint8_t>> ParseDeviceBlock(std::span<const std::uint8_t> reply,
                                                              std::size_t length) {
  const link::ByteReader r(reply);
  // Bytes 4-5 must hold status 0 and bytes 6-7 must equal length. A missing field compares
  // unequal, and a length over 65535 can never match. Bytes fails when the reply is shorter than 8
  // + length.
  if (!HasHeader(reply, kDeviceBlock) || r.U16Le(4) != 0 || r.U16Le(6) != length) {
    return std::nullopt;
  }
  return r.Bytes(8, length);
}

std::optional<CalItemsPoll> ParseCalItemsStatus(std::span<const std::uint8_t> reply) {
  const link::ByteReader r(reply);
  // Read before the header check, but used only after it passes. A reply without byte 4 is never
  // busy.
  const auto status = r.U8(5);
  if (!HasHeader(reply, kCalItemsStatus) || !status) return std::nullopt;
  CalItemsPoll poll;
  poll.busy = r.U8(4) == 0 && *status == kCalItemsBusy;
  poll.record.status = *status;
  // value1 comes from bytes 6-9 for statuses 1 to 3, and value2 from bytes 10-13 for status 3.
  // Bytes the reply lacks give 0.
  if (*status == 1 || *status == 2 || *status == 3) poll.record.value1 = r.U32Le(6).value_or(0);
  if (*status == 3) poll.record.value2 = r.U32Le(10).value_or(0);
  return poll;
}

MacBytes MacFromText(const std::string& text) {
  MacBytes mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    // Characters are taken strictly in pairs with no separators skipped. For example, "0A1B" gives
    // 0A 1B 00 00 00 00, "0A:1B" misaligns after the colon, and characters past the twelfth are
    // ignored.
    const int high = 2 * i < text.size() ? HexDigit(text[2 * i]) : 0;
    const int low = 2 * i + 1 < text.size() ? HexDigit(text[2 * i + 1]) : 0;
    mac[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return mac;
}

std::string MacToText(const MacBytes& mac) {
  return link::HexText(mac);
}

NvData MacToNvData(std::uint16_t item, const MacBytes& mac) {
  NvData data{};
  // For item 447, MAC 01 02 03 04 05 06 is stored as 06 05 04 03 02 01. The remaining 122 bytes
  // stay zero.
  if (item == kMacNvItemReversed) {
    std::reverse_copy(mac.begin(), mac.end(), data.begin());
  } else {
    std::copy(mac.begin(), mac.end(), data.begin());
  }
  return data;
}

MacBytes MacFromNvData(std::uint16_t item, const NvData& data) {
  MacBytes mac{};
  if (item == kMacNvItemReversed) {
    std::reverse_copy(data.begin(), data.begin() + 6, mac.begin());
  } else {
    std::copy_n(data.begin(), 6, mac.begin());
  }
  return mac;
}

std::vector<std::uint8_t> BuildReadMac(int selector) {
  if (!IsMakerSelector(selector)) return {};
  const Header& header = kMacCommands[selector].read;
  link::ByteWriter w;
  w.Bytes(header);
  // Selector 2's read request is the header plus eight zero bytes (12 bytes). The others are just
  // the header. An unknown selector gives an empty request.
  if (selector == 2) w.Zeros(8);
  return w.Take();
}

std::vector<std::uint8_t> BuildWriteMac(int selector, const MacBytes& mac) {
  if (!IsMakerSelector(selector)) return {};
  link::ByteWriter w;
  w.Bytes(kMacCommands[selector].write);
  // This gives 11 bytes for selectors 0 and 1 (header, one byte, MAC), 11 for selector 2 (header,
  // MAC, 00) and 10 for selector 3.
  if (selector == 0) w.U8(0x06);  // the MAC's length
  if (selector == 1) w.U8(0x00);
  w.Bytes(mac);
  if (selector == 2) w.U8(0x00);
  return w.Take();
}

std::optional<MacBytes> ParseReadMac(int selector, std::span<const std::uint8_t> reply) {
  if (!IsMakerSelector(selector)) return std::nullopt;
  const MacCommand& c = kMacCommands[selector];
  const link::ByteReader r(reply);
  // Selector 2 has its MAC at bytes 4-9 and status at byte 10. The others have status at byte 4
  // and MAC at bytes 5-10.
  if (!EchoesCommand(reply, c.read, c.full_header) || r.U8(c.status_at) != 0) return std::nullopt;
  const auto bytes = r.Bytes(c.read_mac_at, 6);
  if (!bytes) return std::nullopt;
  MacBytes mac{};
  std::copy(bytes->begin(), bytes->end(), mac.begin());
  return mac;
}

bool IsWriteMacAccepted(int selector, std::span<const std::uint8_t> reply) {
  if (!IsMakerSelector(selector)) return false;
  const MacCommand& c = kMacCommands[selector];
  return EchoesCommand(reply, c.write, c.full_header) &&
         link::ByteReader(reply).U8(c.status_at) == 0;
}

}  // namespace velto::maker
