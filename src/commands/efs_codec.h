#pragma once

// Requests and replies of the router's EFS2 file commands (DIAG subsystem 0x13) as pure functions
// over bytes. Every field is little-endian; replies echo the request's four header bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velto::efs {

inline constexpr std::uint8_t kSubsystem = 0x13;
inline constexpr std::uint8_t kSubsystemSecondFs = 0x3E;

inline constexpr std::uint16_t kCmdOpen = 0x02;
inline constexpr std::uint16_t kCmdClose = 0x03;
inline constexpr std::uint16_t kCmdRead = 0x04;
inline constexpr std::uint16_t kCmdWrite = 0x05;
inline constexpr std::uint16_t kCmdStat = 0x0F;
inline constexpr std::uint16_t kCmdFstat = 0x11;
inline constexpr std::uint16_t kCmdPut = 0x26;
inline constexpr std::uint16_t kCmdGet = 0x27;

// The longest path the router takes, in bytes without the terminating zero.
inline constexpr std::size_t kMaxPath = 60;
inline constexpr std::size_t kMaxWriteBlock = 512;
inline constexpr std::int32_t kErrnoNoSuchFile = 2;
inline constexpr std::uint32_t kModeTypeMask = 0xF000;
inline constexpr std::uint32_t kModeRegularFile = 0x8000;
inline constexpr std::uint32_t kModeItemFile = 0xE000;

// Request bytes ahead of a put's data and path, and of a read reply's and a get reply's data.
inline constexpr std::size_t kPutOverhead = 14;
inline constexpr std::size_t kReadReplyHeader = 20;
inline constexpr std::size_t kGetReplyHeader = 14;

bool PathFits(const std::string& path);

std::vector<std::uint8_t> BuildStat(const std::string& path);
std::vector<std::uint8_t> BuildOpen(const std::string& path, bool for_read, int fs);
std::vector<std::uint8_t> BuildFstat(std::uint32_t fd);
std::vector<std::uint8_t> BuildRead(std::uint32_t fd, std::uint32_t count, std::uint32_t offset);
std::vector<std::uint8_t> BuildWrite(std::uint32_t offset, std::span<const std::uint8_t> data);
std::vector<std::uint8_t> BuildClose();
std::vector<std::uint8_t> BuildGet(const std::string& path, std::uint32_t data_length,
                                   std::uint16_t sequence);
std::vector<std::uint8_t> BuildPut(const std::string& path, std::span<const std::uint8_t> data,
                                   std::uint16_t sequence);

// Every parser checks that the reply echoes the request's header and holds the fields it reads.
struct StatReply {
  std::int32_t error = 0;
  std::uint32_t mode = 0;
  std::uint32_t size = 0;
};
std::optional<StatReply> ParseStat(std::span<const std::uint8_t> reply);

struct OpenReply {
  std::int32_t fd = 0;
  std::int32_t error = 0;
};
std::optional<OpenReply> ParseOpen(std::span<const std::uint8_t> reply, int fs);

struct FstatReply {
  std::int32_t error = 0;
  std::uint32_t size = 0;
};
std::optional<FstatReply> ParseFstat(std::span<const std::uint8_t> reply);

// The data of a read or get reply, present only when the count the router claims is neither -1
// nor more than was asked for, and the reply really holds that many bytes.
struct DataReply {
  std::int32_t count = 0;
  std::int32_t error = 0;
  std::span<const std::uint8_t> data;
  bool data_ok = false;
};
std::optional<DataReply> ParseRead(std::span<const std::uint8_t> reply, std::uint32_t asked);
std::optional<DataReply> ParseGet(std::span<const std::uint8_t> reply, std::uint32_t asked);

struct WriteReply {
  std::int32_t written = 0;
  std::int32_t error = 0;
};
std::optional<WriteReply> ParseWrite(std::span<const std::uint8_t> reply);
std::optional<std::int32_t> ParseCloseError(std::span<const std::uint8_t> reply);
std::optional<std::int32_t> ParsePutError(std::span<const std::uint8_t> reply);

}  // namespace velto::efs
