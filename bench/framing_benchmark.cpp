// Nanoseconds and bytes per second of the framing: encode (CRC, escaping, flags) and decode
// (deframing, unescaping, CRC check) of a 1 KiB payload, random and all 0x7E.
#include <benchmark/benchmark.h>

#include <vector>

#include "framing_payloads.h"
#include "link/deframer.h"
#include "link/hdlc.h"

namespace {

using velto::bench::FramingPayload;

void Encode(benchmark::State& state, const char* kind) {
  const auto payload = FramingPayload(kind);
  std::vector<std::uint8_t> out(velto::link::MaxFrameSize(payload.size()));
  for (auto _ : state) {
    benchmark::DoNotOptimize(velto::link::EncodeFrameInto(payload, true, out));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}

void Decode(benchmark::State& state, const char* kind) {
  const auto frame = velto::link::EncodeFrame(FramingPayload(kind), true);
  velto::link::Deframer deframer;
  for (auto _ : state) {
    std::size_t used = 0;
    const auto decoded = deframer.Next(frame, used);
    if (!decoded || !decoded->good()) state.SkipWithError("the frame did not decode");
    benchmark::DoNotOptimize(decoded);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * velto::bench::kPayloadSize));
}

BENCHMARK_CAPTURE(Encode, random, "random");
BENCHMARK_CAPTURE(Encode, all_7e, "all_7e");
BENCHMARK_CAPTURE(Decode, random, "random");
BENCHMARK_CAPTURE(Decode, all_7e, "all_7e");

}  // namespace

BENCHMARK_MAIN();
