#pragma once

// The router maker's own DIAG subsystem commands as pure functions over bytes: requests begin
// with 4B, the subsystem id and two command bytes, and replies echo those four bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commands/packet.h"

namespace velto {

// What the router reports about its own NV backup or restore.
struct CalItemsStatusRecord {
  std::uint16_t status = 0;
  std::uint32_t value1 = 0;
  std::uint32_t value2 = 0;
};

using MacBytes = std::array<std::uint8_t, 6>;

namespace maker {

using Header = std::array<std::uint8_t, 4>;

inline constexpr Header kSpecialDlMode = {0x4B, 0xAA, 0x00, 0x00};
inline constexpr Header kAutoRun = {0x4B, 0xA1, 0x00, 0x00};
inline constexpr Header kA5State = {0x4B, 0xA5, 0x0F, 0x00};
inline constexpr Header kDeviceBlock = {0x4B, 0xC9, 0x0F, 0x00};
inline constexpr Header kCalItemsStart = {0x4B, 0xF0, 0x00, 0x00};
inline constexpr Header kCalItemsStatus = {0x4B, 0xF0, 0x01, 0x00};
inline constexpr Header kCalItemsRestore = {0x4B, 0xF0, 0x02, 0x00};
inline constexpr Header kCalModeOff = {0x4B, 0xD0, 0x00, 0x02};
inline constexpr Header kCalModeOn = {0x4B, 0xD0, 0x00, 0x03};
// The command the steps after a download end with; its answer is the header and a zero status.
inline constexpr Header kCd18 = {0x4B, 0xCD, 0x18, 0x00};

inline constexpr std::uint8_t kSpecialDlQuery = 0x02;
inline constexpr std::size_t kCalItemsIdArea = 350;
inline constexpr std::uint8_t kCalItemsBusy = 5;
// NV items that hold the MAC address; 447 keeps it last byte first.
inline constexpr std::uint16_t kMacNvItemReversed = 447;
inline constexpr std::uint32_t kMacNvFallbackSelector = 4678;
inline constexpr std::uint8_t kDiagBadCommand = 0x13;

std::vector<std::uint8_t> BuildHeaderOnly(const Header& header);
std::vector<std::uint8_t> BuildHeaderByte(const Header& header, std::uint8_t value);
std::vector<std::uint8_t> BuildCalItemsStart(bool more, std::uint16_t count,
                                             const CalItemsBatch& batch);

bool HasHeader(std::span<const std::uint8_t> reply, const Header& header);
// Reply byte 4 of a reply that echoes the header; nothing otherwise.
std::optional<std::uint8_t> StatusByte(std::span<const std::uint8_t> reply, const Header& header);

// The partition table the router reports: exactly `length` bytes with status 0, else nothing.
std::optional<std::span<const std::uint8_t>> ParseDeviceBlock(std::span<const std::uint8_t> reply,
                                                              std::size_t length);

// The status poll's reply: nothing when the header is wrong or the status is missing.
struct CalItemsPoll {
  bool busy = false;
  CalItemsStatusRecord record;
};
std::optional<CalItemsPoll> ParseCalItemsStatus(std::span<const std::uint8_t> reply);

// A MAC text's bytes: two characters per byte; anything but 0-9 and A-F counts as 0.
MacBytes MacFromText(const std::string& text);
std::string MacToText(const MacBytes& mac);
// The MAC bytes as an NV item holds them (447 reversed), zero padded.
NvData MacToNvData(std::uint16_t item, const MacBytes& mac);
MacBytes MacFromNvData(std::uint16_t item, const NvData& data);

// The maker requests and the accepted replies of the four MAC selectors (0 to 3).
std::vector<std::uint8_t> BuildReadMac(int selector);
std::vector<std::uint8_t> BuildWriteMac(int selector, const MacBytes& mac);
std::optional<MacBytes> ParseReadMac(int selector, std::span<const std::uint8_t> reply);
bool IsWriteMacAccepted(int selector, std::span<const std::uint8_t> reply);

}  // namespace maker
}  // namespace velto
