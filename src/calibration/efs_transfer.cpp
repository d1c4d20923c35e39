/*
 * Moves whole files between host byte vectors and the router's EFS over a CPacket. GetEfsFile and
 * PutEfsFile stat the path first and choose a route by its type. Item files travel in a single
 * EfsGet or EfsPut. Regular files go through ReadRegularFile or WriteRegularFile, which open the
 * file, move kBlock-sized chunks and close it. Each function records packet.LastError() before its
 * first command, so FailureReason can tell a fresh error sentence from a stale one and otherwise
 * fall back to a description of the router's answer.
 */
#include "calibration/efs_transfer.h"

#include <algorithm>
#include <array>
#include <span>

#include "commands/efs_codec.h"

namespace velto::calibration {
namespace {

// One block size serves both reads and writes, taken from the codec's write limit.
constexpr std::uint32_t kBlock = efs::kMaxWriteBlock;

// The reason of a failed command: its sentence when it left a new one, else what the router's
// answer meant (errors the router reports leave LastError as it was).
std::string FailureReason(const CPacket& packet, const std::string& error_before,
                          const std::string& otherwise) {
  const std::string& now = packet.LastError();
  // A LastError equal to the snapshot was left by an earlier command, so the caller's fallback
  // text is used instead.
  return !now.empty() && now != error_before ? now : otherwise;
}

std::string ErrnoText(std::int32_t error) {
  return error == efs::kErrnoNoSuchFile ? "no such file on the router"
                                        : "the router reported error " + std::to_string(error);
}

}  // namespace

bool ReadRegularFile(CPacket& packet, const std::string& path, std::vector<std::uint8_t>& out,
                     std::string& error) {
  out.clear();
  const std::string before = packet.LastError();
  std::int32_t fd = -1;
  // A negative descriptor counts as failure even when the command itself reported success.
  if (!packet.EfsOpen(path, true, 0, fd) || fd < 0) {
    error = FailureReason(packet, before, "the router cannot open " + path);
    // An open whose answer was lost may still have opened the file on the router; a file left
    // open there makes the next open fail, so close it whatever the answer was.
    packet.EfsClose();
    return false;
  }
  std::uint32_t size = 0;
  bool ok = packet.EfsFstat(fd, size);
  if (!ok) error = FailureReason(packet, before, "the router cannot tell the size of " + path);
  std::array<std::uint8_t, kBlock> block{};
  // Each read continues at offset out.size() until the stat size is reached; a zero-byte file
  // skips the loop entirely.
  while (ok && out.size() < size) {
    std::int32_t length = 0;
    const auto offset = static_cast<std::uint32_t>(out.size());
    // A zero length or one larger than the block stops the loop, so it can neither spin forever
    // nor copy past block.
    ok = packet.EfsRead(fd, kBlock, offset, length, block) && length > 0 &&
         static_cast<std::size_t>(length) <= block.size();
    if (!ok) {
      error = FailureReason(packet, before,
                            "the router cannot read " + path + " at " + std::to_string(offset));
      break;
    }
    out.insert(out.end(), block.begin(), block.begin() + length);
  }
  // The loop stops once out.size() reaches size, so a final read that overshoots fails here. For
  // example, size 700 read as two 512-byte blocks gives 1024.
  if (ok && out.size() != size) {
    error = "the router gave " + std::to_string(out.size()) + " bytes of " + path + ", not the " +
            std::to_string(size) + " its size says";
    ok = false;
  }
  // Close runs even after a failure. Its error replaces the message only when everything before
  // succeeded, so the first reason is kept.
  if (!packet.EfsClose() && ok) {
    error = FailureReason(packet, before, "the router cannot close " + path);
    ok = false;
  }
  return ok;
}

bool WriteRegularFile(CPacket& packet, const std::string& path,
                      const std::vector<std::uint8_t>& data, std::string& error) {
  const std::string before = packet.LastError();
  std::int32_t fd = -1;
  if (!packet.EfsOpen(path, false, 0, fd) || fd < 0) {
    error = FailureReason(packet, before, "the router cannot create " + path);
    return false;
  }
  bool ok = true;
  // Offsets step by kBlock and the last chunk is shorter: 1100 bytes go as 512, 512 and 76 at
  // offsets 0, 512 and 1024. Empty data skips the loop but still opens and closes.
  for (std::size_t offset = 0; ok && offset < data.size(); offset += kBlock) {
    const std::size_t n = std::min<std::size_t>(kBlock, data.size() - offset);
    ok = packet.EfsWrite(static_cast<std::uint32_t>(offset),
                         std::span<const std::uint8_t>(data).subspan(offset, n));
    if (!ok) {
      error = FailureReason(packet, before,
                            "the router cannot write " + path + " at " + std::to_string(offset));
    }
  }
  if (!packet.EfsClose() && ok) {
    error = FailureReason(packet, before, "the router cannot close " + path);
    ok = false;
  }
  return ok;
}

bool GetEfsFile(CPacket& packet, const std::string& path, std::vector<std::uint8_t>& data,
                std::string& error) {
  data.clear();
  const std::string before = packet.LastError();
  std::int32_t errno_value = 0;
  std::uint32_t mode = 0;
  std::uint32_t size = 0;
  if (!packet.EfsStat(path, errno_value, mode, size)) {
    error = FailureReason(packet, before, ErrnoText(errno_value));
    return false;
  }
  // Only the type bits of the mode choose the route; any type other than item or regular file
  // fails.
  const std::uint32_t type = mode & efs::kModeTypeMask;
  if (type == efs::kModeItemFile) {
    // An item file comes in one request asking for at most kItemGetMax bytes.
    if (packet.EfsGet(path, kItemGetMax, 0, data)) return true;
    error = FailureReason(packet, before, "the router cannot give out " + path);
    return false;
  }
  if (type == efs::kModeRegularFile) return ReadRegularFile(packet, path, data, error);
  error = path + " is not a file";
  return false;
}

bool PutEfsFile(CPacket& packet, const std::string& path, const std::vector<std::uint8_t>& data,
                const std::string& source, bool& as_item, std::string& error) {
  as_item = false;
  const std::string before = packet.LastError();
  std::int32_t errno_value = 0;
  std::uint32_t mode = 0;
  std::uint32_t size = 0;
  if (packet.EfsStat(path, errno_value, mode, size)) {
    const std::uint32_t type = mode & efs::kModeTypeMask;
    if (type != efs::kModeItemFile && type != efs::kModeRegularFile) {
      error = path + " is not a file";
      return false;
    }
    as_item = type == efs::kModeItemFile;
  } else if (errno_value == efs::kErrnoNoSuchFile) {
    as_item = data.size() < kItemFileBelow;
  } else {
    error = FailureReason(packet, before, ErrnoText(errno_value));
    return false;
  }
  if (!as_item) return WriteRegularFile(packet, path, data, error);
  // The limit is asked for this path, and data beyond it is refused before any put is sent.
  const std::size_t capacity = CPacket::EfsPutCapacity(path);
  if (data.size() > capacity) {
    error = source + " has " + std::to_string(data.size()) + " bytes; the router takes at most " +
            std::to_string(capacity) + " bytes for the item file " + path;
    return false;
  }
  if (packet.EfsPut(path, data)) return true;
  error = FailureReason(packet, before, "the router did not store " + path);
  return false;
}

}  // namespace velto::calibration
