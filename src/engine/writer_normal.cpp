// The plain writer: 1 KiB stream writes at the file offset, each acknowledged before the next.
#include <vector>

#include "commands/channel_service.h"
#include "commands/packet.h"
#include "engine/image_writers.h"

namespace velto::engine::writers {
namespace {

constexpr std::size_t kChunk = 1024;

}  // namespace

bool WriteNormal(const ImageJob& job) {
  ImageFile file;
  if (!OpenImage(job, file)) return false;
  const std::uint64_t length = file.length();
  const ProgressSpan span = TakeProgressShare(job, 70);
  const std::uint64_t every = ChunksPerPoint(length, span);
  CPacket& link = job.link();

  std::vector<std::uint8_t> chunk(kChunk);
  int point = span.start;
  std::uint64_t chunks = 0;
  for (std::uint64_t offset = 0; offset < length; offset += kChunk) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, length - offset));
    const auto data = std::span(chunk).first(size);
    if (file.Read(data) != size) {
      job.Hint(job.name() + " ended early at byte " + std::to_string(offset) +
               ": it changed while it was written");
      return false;
    }
    if (offset > 0xFFFFFFFFu || !link.StreamWrite(static_cast<std::uint32_t>(offset), data)) {
      return false;
    }
    // One point per `every` chunks, never past the file's own end value.
    if (every != 0 && ++chunks % every == 0 && point < span.end) job.Progress(++point);
  }
  if (job.engine.channels().RunChannelOperation(kOpStreamClose, job.channel) != 0) return false;
  job.Progress(span.end);
  return true;
}

}  // namespace velto::engine::writers
