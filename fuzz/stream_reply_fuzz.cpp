// libFuzzer harness: the flash programmer's replies, single and multi-frame, the error table and
// the flash-log scan, on router bytes.
#include <string_view>

#include "commands/stream_codec.h"
#include "fuzz_input.h"
#include "link/status_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velto::fuzz::Input in(data, size);
  const auto reply = in.rest();
  using namespace velto;
  const stream::StreamReply single = stream::ParseReply(reply);
  if (single.hello_id.size() > 100) __builtin_trap();
  if (!single.hello_id.empty() &&
      (single.hello_id.data() < reply.data() ||
       single.hello_id.data() + single.hello_id.size() > reply.data() + reply.size())) {
    __builtin_trap();
  }
  if (single.error_code) (void)link::StreamErrorText(*single.error_code);
  const stream::StreamFrameEffect effect = stream::ParseFrameEffect(reply);
  (void)link::StreamErrorText(effect.error_code);
  (void)stream::ScanFlashLog(
      std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
  return 0;
}
