// libFuzzer harness: the boot ROM's unframed Sahara packets and the bounds of a read request.
#include "commands/sahara_codec.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velto::fuzz::Input in(data, size);
  const std::uint64_t image_size = in.Take32();
  const std::uint64_t sent = in.Take32();
  const auto packet = in.rest();
  using namespace velto;
  (void)sahara::ParseHello(packet);
  if (const auto read = sahara::ParseReadData(packet)) {
    if (const auto n = sahara::ReadDataSpan(*read, image_size, sent)) {
      if (sent > image_size || *n > image_size - sent) __builtin_trap();
    }
  }
  (void)sahara::ParseEndOfImageSuccess(packet);
  (void)sahara::IsDoneResponse(packet);
  return 0;
}
