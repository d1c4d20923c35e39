// libFuzzer harness: router bytes cut into arbitrary reads through the deframer, and the same
// bytes judged as one whole reply. Every frame must stay within the buffer and re-read the same
// when fed in one piece.
#include <array>
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "link/crc16.h"
#include "link/deframer.h"
#include "link/hdlc.h"

using velto::link::Deframer;

namespace {

// A digest of the frames a run yields (their bytes and statuses, in order), and the first good
// frame's bytes.
struct Outcome {
  std::uint64_t digest = 1469598103934665603ull;
  std::size_t frames = 0;
  std::vector<std::uint8_t> first_good;
  void Add(std::uint64_t v) { digest = (digest ^ v) * 1099511628211ull; }
};

Outcome Run(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> cuts) {
  Deframer d;
  Outcome out;
  std::size_t cut = 0;
  while (!bytes.empty()) {
    std::size_t chunk = cuts.empty() ? bytes.size() : 1 + cuts[cut++ % cuts.size()] % 64;
    if (chunk > bytes.size()) chunk = bytes.size();
    auto piece = bytes.first(chunk);
    bytes = bytes.subspan(chunk);
    while (!piece.empty()) {
      std::size_t used = 0;
      const auto frame = d.Next(piece, used);
      if (used > piece.size()) std::abort();
      piece = piece.subspan(used);
      if (!frame) break;
      if (frame->bytes.size() > Deframer::kCapacity) std::abort();
      if (frame->good() && !velto::link::FrameCrcOk(frame->bytes)) std::abort();
      ++out.frames;
      out.Add(static_cast<std::uint64_t>(frame->status) + 0x100);
      for (const std::uint8_t b : frame->bytes) out.Add(b);
      if (frame->good() && out.first_good.empty())
        out.first_good.assign(frame->bytes.begin(), frame->bytes.end());
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velto::fuzz::Input in(data, size);
  const std::uint8_t cut_count = in.Take() % 8;
  std::array<std::uint8_t, 8> cuts{};
  for (std::size_t i = 0; i < cut_count; ++i) cuts[i] = in.Take();
  const auto bytes = in.rest();

  // However the reads cut the line, the frames are the same.
  const Outcome whole = Run(bytes, {});
  const Outcome cut = Run(bytes, std::span(cuts).first(cut_count));
  if (whole.digest != cut.digest || whole.frames != cut.frames) std::abort();

  std::array<std::uint8_t, Deframer::kCapacity> out;
  (void)velto::link::ScanReply(bytes, out);

  // The single-reply unframer works in place with one byte of room for a supplied flag.
  std::vector<std::uint8_t> buf(bytes.begin(), bytes.end());
  buf.push_back(0);
  (void)velto::link::UnframeReply(buf, bytes.size(), (size & 1) != 0);

  // What decodes good re-encodes to a frame that decodes the same.
  if (!whole.first_good.empty()) {
    const std::span<const std::uint8_t> payload(whole.first_good.data(),
                                                whole.first_good.size() - 2);
    const Outcome again = Run(velto::link::EncodeFrame(payload, true), {});
    if (again.frames != 1 || again.first_good != whole.first_good) std::abort();
  }
  return 0;
}
