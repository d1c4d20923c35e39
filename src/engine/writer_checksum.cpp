// The checksummed block writer: the image announced by its length, then 128 KiB raw blocks, each
// sent when the programmer reports ready, followed by its 32-bit checksum, answered with a result
// and acknowledged by address. A block the programmer rejects is sent once more.
#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "commands/packet.h"
#include "engine/image_writers.h"

namespace velto::engine::writers {
namespace {

constexpr std::uint32_t kBlockBytes = 131072;
constexpr std::uint8_t kAnnounce = 0x28;
constexpr std::uint8_t kReport = 0x29;
constexpr int kResultUnits = 2;
constexpr int kResultAccepted = 1;
constexpr int kResultRejected = 2;
constexpr int kMaxRejections = 2;

}  // namespace

bool WriteChecksum(const ImageJob& job) {
  ImageFile file;
  if (!OpenImage(job, file)) return false;
  const std::uint64_t length = file.length();
  const std::uint64_t blocks = (length + kBlockBytes - 1) / kBlockBytes;
  const ProgressSpan span = TakeProgressShare(job, 70);
  CPacket& link = job.link();
  if (length > 0xFFFFFFFFu || !link.StreamSendRaw(kAnnounce, static_cast<std::uint32_t>(length))) {
    job.FailKey("ID_ERROR_HSDL");
    return false;
  }
  const std::string name = job.name();

  // One block and its checksum: read once, summed as read, sent in one write. The next block is
  // read while the programmer takes this one in, so the file costs no time between blocks.
  std::vector<std::uint8_t> current(kBlockBytes + 4);
  std::vector<std::uint8_t> next(kBlockBytes + 4);
  const auto read_block = [&](std::uint64_t i, std::vector<std::uint8_t>& block) {
    const std::uint64_t offset = i * kBlockBytes;
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, length - offset));
    const auto data = std::span(block).first(size);
    if (file.Read(data) != size) return std::span<const std::uint8_t>();
    const std::uint32_t sum = ChecksumOf(data);
    for (std::size_t k = 0; k < 4; ++k) block[size + k] = static_cast<std::uint8_t>(sum >> (8 * k));
    return std::span<const std::uint8_t>(block).first(size + 4);
  };
  std::span<const std::uint8_t> wire;
  if (blocks > 0) wire = read_block(0, current);
  std::span<const std::uint8_t> next_wire;
  for (std::uint64_t i = 0; i < blocks; ++i) {
    const std::uint64_t offset = i * kBlockBytes;
    // A block the file could not give whole fails the image before any of it is sent.
    if (wire.empty()) {
      job.Hint(name + " ended early at byte " + std::to_string(offset) +
               ": it changed while it was written");
      return false;
    }
    const std::size_t size = wire.size() - 4;

    for (int rejections = 0;;) {
      if (!link.WaitStreamAck(kReport)) {
        job.FailKey("ID_ERROR_HANDSHAKE");
        return false;
      }
      if (!link.StreamSendBlock(wire)) {
        job.FailKey("ID_ERROR_HSSENDDATA");
        return false;
      }
      if (rejections == 0 && i + 1 < blocks) next_wire = read_block(i + 1, next);
      int result = 0;
      if (!link.WaitStreamReply(kReport, kResultUnits, result)) {
        job.FailKey("ID_ERROR_NORESPONSE");
        return false;
      }
      if (result == kResultAccepted) break;
      if (result == kResultRejected && ++rejections >= kMaxRejections) {
        job.FailKey("ID_ERROR_CAL3");
        return false;
      }
      job.FailKey("ID_ERROR_CAL2");
      job.engine.SendKeyedHint(job.channel, "ID_HINT_DOWNSDPFILE",
                               job.engine.KeyText("ID_HINT_DOWNSDPFILE") + name + "...");
    }
    job.Progress(BlockProgress(span, i, blocks));
    if (!WaitBlockAcknowledged(job, offset + size - 1)) {
      HintAddressesMissing(job);
      return false;
    }
    std::swap(current, next);
    wire = next_wire;
    next_wire = {};
  }
  if (!FinishRawImage(job, true)) return false;
  job.Progress(span.end);
  return true;
}

}  // namespace velto::engine::writers
