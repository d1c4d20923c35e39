#pragma once

// Requests of the streaming download protocol the flash programmer speaks, as pure functions over
// bytes. Fields are little-endian except the value of the two maker requests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velto::stream {

inline constexpr std::uint8_t kCmdHello = 0x01;
inline constexpr std::uint8_t kCmdWrite = 0x07;
inline constexpr std::uint8_t kCmdNop = 0x09;
inline constexpr std::uint8_t kCmdReset = 0x0B;
inline constexpr std::uint8_t kCmdClose = 0x15;
inline constexpr std::uint8_t kCmdSecurityMode = 0x17;
inline constexpr std::uint8_t kCmdPartitionTable = 0x19;
inline constexpr std::uint8_t kCmdOpenMultiImage = 0x1B;
// Maker requests announcing an image by its length; answered by 0x1E and 0x29 reports.
inline constexpr std::uint8_t kCmdMakerAnnounce = 0x1D;
inline constexpr std::uint8_t kCmdMakerChecksumAnnounce = 0x28;

inline constexpr std::string_view kHelloMagic = "QCOM fast download protocol host";
// The most data one stream write carries, and the most a partition table or a multi-image header
// may hold.
inline constexpr std::size_t kMaxWriteData = 1024;
inline constexpr std::size_t kMaxBulkData = 1024;

std::vector<std::uint8_t> BuildHello();
std::vector<std::uint8_t> BuildSecurityMode(std::uint8_t mode);
std::vector<std::uint8_t> BuildPartitionTable(bool override_table,
                                              std::span<const std::uint8_t> table);
std::vector<std::uint8_t> BuildOpenMultiImage(std::uint8_t type,
                                              std::span<const std::uint8_t> header);
std::vector<std::uint8_t> BuildWrite(std::uint32_t address, std::span<const std::uint8_t> data);
std::vector<std::uint8_t> BuildNop();
std::vector<std::uint8_t> BuildMakerRequest(std::uint8_t code, std::uint32_t value);

// What a single-frame reply (payload without CRC) says, by its code.
struct StreamReply {
  std::uint8_t code = 0;
  bool accepted = false;
  // Hello reply: the flash identifier, at most 100 bytes and never more than the reply holds.
  std::span<const std::uint8_t> hello_id;
  // Partition-table reply: its status byte (0 accepted, 1 asks for the override).
  std::optional<std::uint8_t> partition_status;
  // Error reply: its 32-bit code (missing bytes read as 0).
  std::optional<std::uint32_t> error_code;
};
StreamReply ParseReply(std::span<const std::uint8_t> reply);

// What one frame of a multi-frame read leaves behind.
struct StreamFrameEffect {
  enum class Kind { kIgnored, kBlockWritten, kError, kMakerReport } kind = Kind::kIgnored;
  std::uint32_t address = 0;            // kBlockWritten
  std::uint32_t error_code = 0;         // kError
  std::uint8_t code = 0;                // kMakerReport: 0x1E or 0x29
  std::array<std::uint8_t, 4> bytes{};  // kMakerReport: status, third byte, two more
};
StreamFrameEffect ParseFrameEffect(std::span<const std::uint8_t> frame);

// What the programmer prints while it checks a written boot image.
enum class FlashLogVerdict { kNone, kRejected, kSucceeded, kFinished };
// The strongest verdict the text holds: a failed step rejects at once, "log step8" finishes, the
// success line is remembered by the caller.
FlashLogVerdict ScanFlashLog(std::string_view text);

}  // namespace velto::stream
