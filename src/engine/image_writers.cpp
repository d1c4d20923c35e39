// What the image writers share: opening an image, its progress share, the acknowledgement wait of
// the raw block transfers and the end of a raw image.
#include "engine/image_writers.h"

#include "commands/channel_service.h"
#include "commands/packet.h"

namespace velto::engine::writers {
namespace {

// 100 empty polls in a row end an acknowledgement wait, each poll followed by a 10 ms wait for
// more input.
constexpr int kAckMisses = 100;
constexpr std::uint32_t kAckPollMs = 10;

}  // namespace

bool OpenImage(const ImageJob& job, ImageFile& file, const std::string& open_failure_hint) {
  if (!file.Open(job.entry.path)) {
    if (!open_failure_hint.empty()) job.Hint(open_failure_hint);
    return false;
  }
  if (file.length() != job.entry.size) {
    job.Hint(job.name() + " is " + std::to_string(file.length()) +
             " bytes, but the package listed " + std::to_string(job.entry.size) +
             ": it changed since the package was read");
    return false;
  }
  return true;
}

ProgressSpan TakeProgressShare(const ImageJob& job, std::uint64_t divisor, bool round_up) {
  const ProgressSpan span =
      FileProgress(job.base, job.bytes_done, job.total, job.entry.size, divisor, round_up);
  // bytes_done moves on by the listed size whether or not the write later succeeds; the span is
  // computed from its value before that move.
  job.bytes_done += job.entry.size;
  return span;
}

bool WaitBlockAcknowledged(const ImageJob& job, std::uint64_t last_address,
                           const std::function<void(std::uint32_t)>& on_ack) {
  CPacket& link = job.link();
  std::uint64_t highest = 0;
  bool any = false;
  int misses = 0;
  // Runs until at least one acknowledgement has arrived and the last address of the latest batch
  // reaches last_address.
  while (!any || highest < last_address) {
    link.ReadStreamFrame();
    const StreamAcks& acks = link.stream_acks();
    if (acks.count == 0) {
      // An empty poll counts as a miss, and an empty poll while the device is gone ends the wait
      // at once. Any acknowledgement resets the count, so only consecutive misses reach the limit.
      if (++misses >= kAckMisses || link.DeviceGone()) return false;
      // Only an empty poll waits, and only until the programmer sends more: acknowledgements
      // are taken as they arrive.
      link.WaitForStreamInput(kAckPollMs);
      continue;
    }
    misses = 0;
    // Capped at kMaxStreamAcks so indexing stays within the address array. count is at least 1
    // here, so n - 1 is a valid index.
    const std::size_t n = std::min<std::size_t>(acks.count, kMaxStreamAcks);
    if (on_ack) {
      for (std::size_t i = 0; i < n; ++i) on_ack(acks.addresses[i]);
    }
    // The batch's last address, not the largest one in it, becomes the mark that is compared with
    // last_address.
    highest = acks.addresses[n - 1];
    any = true;
  }
  return true;
}

void HintAddressesMissing(const ImageJob& job) {
  job.engine.SendKeyedHint(job.channel, "ID_ERROR_ADRESSRSP",
                           job.engine.KeyText("ID_HINT_THREAD") + std::to_string(job.channel) +
                               ": " + job.engine.KeyText("ID_ERROR_ADRESSRSP"));
}

bool FinishRawImage(const ImageJob& job, bool wait_flash_log) {
  const std::string name = job.name();
  // Any name containing partition.bin skips the close command; every other image must close with a
  // zero result.
  if (name.find("partition.bin") == std::string::npos &&
      job.engine.channels().RunChannelOperation(kOpStreamClose, job.channel) != 0) {
    job.Hint("HSDLmainFunc ClosePacket Fail");
    return false;
  }
  // The verdict wait happens only when the caller asks for it, the flash state is set and the name
  // contains appsboot.mbn.
  if (wait_flash_log && job.flash_state && name.find("appsboot.mbn") != std::string::npos) {
    job.Hint("Wait Judge......");
    if (!job.link().WaitFlashLog()) {
      job.Hint("The software version to upgrade is invalid for security boot!");
      return false;
    }
  }
  return true;
}

}  // namespace velto::engine::writers
