#pragma once

// The packets of the boot ROM's Sahara protocol as pure functions over bytes. Packets travel
// unframed; every field is a 32-bit little-endian word. Parsers check the command, the packet's
// length field and that the bytes received really hold the fields read.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velto {

// The boot ROM's hello.
struct SaharaHello {
  std::uint32_t length = 0;
  std::uint32_t version = 0;
  std::uint32_t mode = 0;  // 0 image transfer pending, 2 memory debug
};

// A request for a piece of the programmer image.
struct SaharaReadData {
  std::uint32_t image_id = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
};

namespace sahara {

inline constexpr std::uint32_t kCmdHello = 1;
inline constexpr std::uint32_t kCmdHelloResponse = 2;
inline constexpr std::uint32_t kCmdReadData = 3;
inline constexpr std::uint32_t kCmdEndOfImage = 4;
inline constexpr std::uint32_t kCmdDone = 5;
inline constexpr std::uint32_t kCmdDoneResponse = 6;

inline constexpr std::uint32_t kHelloResponseLength = 48;
inline constexpr std::uint32_t kReadDataLength = 20;
inline constexpr std::uint32_t kEndOfImageLength = 16;
inline constexpr std::uint32_t kDoneLength = 8;
inline constexpr std::uint32_t kDoneResponseLength = 12;
inline constexpr std::uint32_t kVersion = 2;

std::vector<std::uint8_t> BuildHelloResponse();
std::vector<std::uint8_t> BuildDone();

// A hello of any length the ROM declares, as long as its first six words arrived.
std::optional<SaharaHello> ParseHello(std::span<const std::uint8_t> packet);
std::optional<SaharaReadData> ParseReadData(std::span<const std::uint8_t> packet);
// The end-of-image packet's image id when its status is success.
std::optional<std::uint32_t> ParseEndOfImageSuccess(std::span<const std::uint8_t> packet);
bool IsDoneResponse(std::span<const std::uint8_t> packet);
inline constexpr std::size_t kHeaderLength = 8;  // command and packet length

// How far the bytes read so far make one packet.
enum class PacketProgress {
  kOwed,    // the header has not all arrived, or its length field is not yet met
  kWhole,   // exactly as long as the length field says: nothing more is coming
  kUnsure,  // a length field no packet can have (shorter than the header, longer than
            // max_packet) or one the bytes already exceed: only the line going quiet can tell
};
PacketProgress PacketProgressOf(std::span<const std::uint8_t> bytes, std::size_t max_packet);

// How many image bytes to send for a read request, given the image size and how much of it was
// sent already; nothing when the request points past the image or asks for more than is left.
// The image is served in order, so the offset is only checked, never used to seek.
std::optional<std::size_t> ReadDataSpan(const SaharaReadData& request, std::uint64_t image_size,
                                        std::uint64_t sent);

}  // namespace sahara
}  // namespace velto
