#include "commands/efs_codec.h"

#include "link/byte_order.h"

namespace velto::efs {
namespace {

constexpr std::uint8_t kDiagSubsystem = 0x4B;
constexpr std::uint32_t kFlagsWrite = 0x241;  // write-only, create, truncate
constexpr std::uint32_t kModeWrite = 0x1B6;
constexpr std::uint32_t kFlagsRead = 0x0;
constexpr std::uint32_t kModeRead = 0x124;
constexpr std::uint32_t kFlagsPut = 0x40;  // create
constexpr std::uint32_t kFd = 0;           // one file at a time, always descriptor 0

link::ByteWriter Header(std::uint16_t command, std::uint8_t subsystem = kSubsystem) {
  link::ByteWriter w;
  w.U8(kDiagSubsystem).U8(subsystem).U16Le(command);
  return w;
}

link::ByteWriter& Path(link::ByteWriter& w, const std::string& path) {
  for (const char c : path) w.U8(static_cast<std::uint8_t>(c));
  return w.U8(0);
}

bool Echoes(const link::ByteReader& r, std::uint16_t command, std::uint8_t subsystem = kSubsystem) {
  return r.U8(0) == kDiagSubsystem && r.U8(1) == subsystem && r.U16Le(2) == command;
}

std::int32_t Signed(std::uint32_t v) {
  return static_cast<std::int32_t>(v);
}

std::optional<DataReply> ParseData(const link::ByteReader& r, std::size_t count_at,
                                   std::size_t error_at, std::size_t data_at, std::uint32_t asked) {
  const auto count = r.U32Le(count_at);
  const auto error = r.U32Le(error_at);
  if (!count || !error) return std::nullopt;
  DataReply out;
  out.count = Signed(*count);
  out.error = Signed(*error);
  if (out.count >= 0 && static_cast<std::uint32_t>(out.count) <= asked) {
    if (const auto data = r.Bytes(data_at, static_cast<std::size_t>(out.count))) {
      out.data = *data;
      out.data_ok = true;
    }
  }
  return out;
}

}  // namespace

bool PathFits(const std::string& path) {
  return path.size() <= kMaxPath;
}

std::vector<std::uint8_t> BuildStat(const std::string& path) {
  auto w = Header(kCmdStat);
  return Path(w, path).Take();
}

std::vector<std::uint8_t> BuildOpen(const std::string& path, bool for_read, int fs) {
  auto w = Header(kCmdOpen, fs == 2 ? kSubsystemSecondFs : kSubsystem);
  w.U32Le(for_read ? kFlagsRead : kFlagsWrite).U32Le(for_read ? kModeRead : kModeWrite);
  return Path(w, path).Take();
}

std::vector<std::uint8_t> BuildFstat(std::uint32_t fd) {
  return Header(kCmdFstat).U32Le(fd).Take();
}

std::vector<std::uint8_t> BuildRead(std::uint32_t fd, std::uint32_t count, std::uint32_t offset) {
  return Header(kCmdRead).U32Le(fd).U32Le(count).U32Le(offset).Take();
}

std::vector<std::uint8_t> BuildWrite(std::uint32_t offset, std::span<const std::uint8_t> data) {
  return Header(kCmdWrite).U32Le(kFd).U32Le(offset).Bytes(data).Take();
}

std::vector<std::uint8_t> BuildClose() {
  return Header(kCmdClose).U32Le(kFd).Take();
}

std::vector<std::uint8_t> BuildGet(const std::string& path, std::uint32_t data_length,
                                   std::uint16_t sequence) {
  auto w = Header(kCmdGet);
  w.U32Le(data_length).U32Le(static_cast<std::uint32_t>(path.size() + 1)).U16Le(sequence);
  return Path(w, path).Take();
}

std::vector<std::uint8_t> BuildPut(const std::string& path, std::span<const std::uint8_t> data,
                                   std::uint16_t sequence) {
  auto w = Header(kCmdPut);
  w.U32Le(static_cast<std::uint32_t>(data.size())).U32Le(kFlagsPut).U16Le(sequence).Bytes(data);
  return Path(w, path).Take();
}

std::optional<StatReply> ParseStat(std::span<const std::uint8_t> reply) {
  const link::ByteReader r(reply);
  const auto error = r.U32Le(4);
  const auto mode = r.U32Le(8);
  const auto size = r.U32Le(12);
  if (!Echoes(r, kCmdStat) || !error || !mode || !size) return std::nullopt;
  return StatReply{Signed(*error), *mode, *size};
}

std::optional<OpenReply> ParseOpen(std::span<const std::uint8_t> reply, int fs) {
  const link::ByteReader r(reply);
  const auto fd = r.U32Le(4);
  const auto error = r.U32Le(8);
  if (!Echoes(r, kCmdOpen, fs == 2 ? kSubsystemSecondFs : kSubsystem) || !fd || !error) {
    return std::nullopt;
  }
  return OpenReply{Signed(*fd), Signed(*error)};
}

std::optional<FstatReply> ParseFstat(std::span<const std::uint8_t> reply) {
  const link::ByteReader r(reply);
  const auto error = r.U32Le(4);
  const auto size = r.U32Le(12);
  if (!Echoes(r, kCmdFstat) || !error || !size) return std::nullopt;
  return FstatReply{Signed(*error), *size};
}

std::optional<DataReply> ParseRead(std::span<const std::uint8_t> reply, std::uint32_t asked) {
  const link::ByteReader r(reply);
  if (!Echoes(r, kCmdRead)) return std::nullopt;
  return ParseData(r, 12, 16, kReadReplyHeader, asked);
}

std::optional<DataReply> ParseGet(std::span<const std::uint8_t> reply, std::uint32_t asked) {
  const link::ByteReader r(reply);
  if (!Echoes(r, kCmdGet)) return std::nullopt;
  return ParseData(r, 4, 8, kGetReplyHeader, asked);
}

std::optional<WriteReply> ParseWrite(std::span<const std::uint8_t> reply) {
  const link::ByteReader r(reply);
  const auto written = r.U32Le(12);
  const auto error = r.U32Le(16);
  if (!Echoes(r, kCmdWrite) || !written || !error) return std::nullopt;
  return WriteReply{Signed(*written), Signed(*error)};
}

std::optional<std::int32_t> ParseCloseError(std::span<const std::uint8_t> reply) {
  const link::ByteReader r(reply);
  const auto error = r.U32Le(4);
  if (!Echoes(r, kCmdClose) || !error) return std::nullopt;
  return Signed(*error);
}

std::optional<std::int32_t> ParsePutError(std::span<const std::uint8_t> reply) {
  const link::ByteReader r(reply);
  const auto error = r.U32Le(6);
  if (!Echoes(r, kCmdPut) || !error) return std::nullopt;
  return Signed(*error);
}

}  // namespace velto::efs
