// The pipelined writer: 1 KiB stream-write frames written back to back without waiting, at most
// five unacknowledged at a time. Writes the programmer skipped are collected and written again,
// each acknowledged, once the file has been through.
#include <vector>

#include "commands/channel_service.h"
#include "commands/packet.h"
#include "engine/image_writers.h"

namespace velto::engine::writers {
namespace {

constexpr std::size_t kChunk = 1024;
constexpr std::size_t kInFlight = 5;
// Resend cap: 6000 addresses are kept, and one more skipped write sets overflow and fails the
// image.
constexpr std::size_t kMaxResends = 6000;
constexpr std::size_t kResendsWorthAPause = 65;
constexpr std::uint32_t kResendPauseMs = 2000;
// How long a full window may wait for any acknowledgement, scaled by the clock.
constexpr std::uint32_t kFullWaitMs = 15000;
// After the last chunk, up to three collections 150 ms apart before the rest is given up.
constexpr int kFinalDrains = 3;
constexpr std::uint32_t kFinalDrainGapMs = 150;

// Takes whatever acknowledgements are pending.
void Collect(const ImageJob& job, WritesInFlight& flight) {
  // Drains first, so stream_acks holds the replies read just now.
  job.engine.channels().RunChannelOperation(kOpDrainStreamReplies, job.channel);
  const StreamAcks& acks = job.link().stream_acks();
  // Reads no more addresses than the fixed array holds, even if count reports more.
  const std::size_t n = std::min<std::size_t>(acks.count, kMaxStreamAcks);
  for (std::size_t i = 0; i < n; ++i) flight.Acknowledged(acks.addresses[i]);
}

}  // namespace

bool WriteStreamAsy(const ImageJob& job) {
  ImageFile file;
  if (!OpenImage(job, file)) return false;
  const std::uint64_t length = file.length();
  // Addresses are 32-bit offsets, so a file past 4 GiB is refused before anything is sent.
  if (length > 0xFFFFFFFFu) return false;
  const ProgressSpan span = TakeProgressShare(job, 80);
  const std::uint64_t chunks = (length + kChunk - 1) / kChunk;
  CPacket& link = job.link();
  const platform::Clock& clock = link.clock();

  WritesInFlight flight(kInFlight, kMaxResends);
  std::vector<std::uint8_t> chunk(kChunk);
  int shown = span.start;
  for (std::uint64_t i = 0; i < chunks; ++i) {
    const std::uint64_t offset = i * kChunk;
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - offset));
    const auto data = std::span(chunk).first(size);
    if (file.Read(data) != size) {
      job.Hint(job.name() + " ended early at byte " + std::to_string(offset) +
               ": it changed while it was written");
      return false;
    }
    const auto address = static_cast<std::uint32_t>(offset);
    if (!link.BuildStreamWriteFrame(address, data) || !link.WriteBuiltFrame()) return false;
    flight.Sent(address);
    // The timer restarts for each chunk, so the limit bounds one wait for room, not the whole
    // file.
    const std::uint64_t start = clock.NowMs();
    // With room in the window the writer goes straight on; at five outstanding it polls until an
    // acknowledgement frees a slot.
    while (flight.Full()) {
      Collect(job, flight);
      if (flight.Full() &&
          (link.DeviceGone() || clock.NowMs() - start > clock.Scaled(kFullWaitMs))) {
        return false;
      }
    }
    // Overflow comes from Collect; checking each chunk stops a poor line early.
    if (flight.overflowed()) return false;
    const int value = BlockProgress(span, i + 1, chunks);
    // Values equal to span.end are held back, so the end value is sent only after the resends and
    // close succeed.
    if (value != shown && value < span.end) job.Progress(shown = value);
  }
  for (int drain = 0; drain < kFinalDrains && flight.outstanding() > 0; ++drain) {
    Collect(job, flight);
    if (flight.outstanding() > 0) clock.Pause(kFinalDrainGapMs);
  }
  // Whatever the drains did not settle is resent rather than waited for.
  flight.GiveUpOutstanding();
  if (flight.overflowed()) return false;

  // A long resend list gets a pause before the rewrites begin.
  if (flight.resend().size() >= kResendsWorthAPause) clock.Pause(kResendPauseMs);
  for (const std::uint32_t address : flight.resend()) {
    // Every address came from an offset below length; only the last chunk is short.
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - address));
    const auto data = std::span(chunk).first(size);
    if (file.ReadAt(address, data) != size || !link.StreamWrite(address, data)) return false;
  }
  if (job.engine.channels().RunChannelOperation(kOpStreamClose, job.channel) != 0) return false;
  job.Progress(span.end);
  return true;
}

}  // namespace velto::engine::writers
