// Instructions per payload byte of the framing, counted by callgrind (stable where wall-clock
// time is not). Run under bench/run-framing, which starts callgrind with collection off: only the
// loop between the two toggles is counted.
//   framing_instructions encode|decode random|all_7e [ITERATIONS]
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framing_payloads.h"
#include "link/deframer.h"
#include "link/hdlc.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: framing_instructions encode|decode random|all_7e [ITERATIONS]\n");
    return 64;
  }
  const std::string what = argv[1];
  const auto payload = velto::bench::FramingPayload(argv[2]);
  const int iterations = argc > 3 ? std::atoi(argv[3]) : 1000;
  std::vector<std::uint8_t> out(velto::link::MaxFrameSize(payload.size()));
  const auto frame = velto::link::EncodeFrame(payload, true);
  velto::link::Deframer deframer;
  std::size_t check = 0;
  if (what == "encode") {
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < iterations; ++i) {
      check += velto::link::EncodeFrameInto(payload, true, out).value_or(0);
    }
    CALLGRIND_TOGGLE_COLLECT;
    if (check != static_cast<std::size_t>(iterations) * frame.size()) return 1;
  } else {
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < iterations; ++i) {
      std::size_t used = 0;
      const auto decoded = deframer.Next(frame, used);
      check += decoded && decoded->good() ? decoded->payload().size() : 0;
    }
    CALLGRIND_TOGGLE_COLLECT;
    if (check != static_cast<std::size_t>(iterations) * payload.size()) return 1;
  }
  std::printf("%zu\n", check);
  return 0;
}
