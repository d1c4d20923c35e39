// The CRC block writer: the image announced by its length, then 32 MiB blocks, each sent when the
// programmer reports ready, in 128 KiB raw writes followed by the block's CRC-16, answered with a
// result and acknowledged every 128 KiB. A block is read from the file as it is sent, so the
// memory it needs is one write, not one block.
#include <vector>

#include "commands/packet.h"
#include "engine/image_writers.h"
#include "link/crc16.h"

namespace velto::engine::writers {
namespace {

constexpr std::uint64_t kBlockBytes = 33554432;
constexpr std::size_t kWriteBytes = 131072;
constexpr std::uint8_t kAnnounce = 0x1D;
constexpr std::uint8_t kReport = 0x1E;
constexpr int kResultUnits = 60;
constexpr int kResultAccepted = 1;
constexpr int kMaxRejections = 2;

}  // namespace

bool WriteHighSpeedMdm(const ImageJob& job) {
  ImageFile file;
  if (!OpenImage(job, file, "open file fail!")) return false;
  const std::uint64_t length = file.length();
  const std::uint64_t blocks = (length + kBlockBytes - 1) / kBlockBytes;
  const ProgressSpan span = TakeProgressShare(job, 70, true);
  CPacket& link = job.link();
  if (length > 0xFFFFFFFFu || !link.StreamSendRaw(kAnnounce, static_cast<std::uint32_t>(length))) {
    job.FailKey("ID_ERROR_HSDL");
    return false;
  }
  const std::string name = job.name();

  std::vector<std::uint8_t> piece(kWriteBytes);
  for (std::uint64_t b = 0; b < blocks; ++b) {
    const std::uint64_t offset = b * kBlockBytes;
    const std::uint64_t size = std::min(kBlockBytes, length - offset);
    const int first = BlockProgress(span, b, blocks);
    const int last = BlockProgress(span, b + 1, blocks);
    const MdmBlockSteps steps = MdmSteps(last - first, size);
    int point = first;

    for (int rejections = 0;;) {
      if (!link.WaitStreamAck(kReport)) {
        job.FailKey("ID_ERROR_HANDSHAKE");
        return false;
      }
      std::uint16_t crc = link::kCrcInit;
      std::uint64_t writes = 0;
      int sent_points = 0;
      for (std::uint64_t at = 0; at < size; at += kWriteBytes) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kWriteBytes, size - at));
        const auto data = std::span(piece).first(n);
        if (file.ReadAt(offset + at, data) != n) {
          job.Hint(name + " ended early at byte " + std::to_string(offset + at) +
                   ": it changed while it was written");
          return false;
        }
        crc = link::CrcUpdate(crc, data);
        if (!link.StreamSendBlock(data, at == 0)) {
          job.FailKey("ID_ERROR_HSSENDDATA");
          return false;
        }
        if (++writes % steps.send_every == 0 && sent_points < steps.send_points) {
          ++sent_points;
          job.Progress(++point);
        }
      }
      const auto check = static_cast<std::uint16_t>(~crc);
      const std::uint8_t tail[2] = {static_cast<std::uint8_t>(check),
                                    static_cast<std::uint8_t>(check >> 8)};
      if (!link.StreamSendBlock(tail, false)) {
        job.FailKey("ID_ERROR_HSSENDDATA");
        return false;
      }
      int result = 0;
      if (!link.WaitStreamReply(kReport, kResultUnits, result)) {
        job.FailKey("ID_ERROR_NORESPONSE");
        return false;
      }
      if (result == kResultAccepted) break;
      // A rejected block is not acknowledged: send it again rather than wait for addresses that
      // will never come.
      if (++rejections >= kMaxRejections) {
        job.FailKey("ID_ERROR_CAL3");
        return false;
      }
      job.FailKey("ID_ERROR_CAL2");
      point = first;
    }

    std::uint64_t acked_writes = 0;
    int ack_points = 0;
    const bool ok = WaitBlockAcknowledged(job, offset + size - 1, [&](std::uint32_t address) {
      if (address % kWriteBytes != 0) return;
      if (++acked_writes % steps.ack_every == 0 && ack_points < steps.ack_points) {
        ++ack_points;
        job.Progress(++point);
      }
    });
    if (!ok) {
      HintAddressesMissing(job);
      return false;
    }
  }
  if (!FinishRawImage(job, false)) return false;
  job.Progress(span.end);
  return true;
}

}  // namespace velto::engine::writers
