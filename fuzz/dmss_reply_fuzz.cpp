// libFuzzer harness: the boot loader's replies (parameters, NAK reasons) on router bytes.
#include "commands/dmss_codec.h"
#include "fuzz_input.h"
#include "link/status_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velto::fuzz::Input in(data, size);
  const auto reply = in.rest();
  using namespace velto;
  const DmssParameters parameters = dmss::ParseReply(reply);
  (void)dmss::FlashSizeFromCode(parameters.size_code);
  (void)link::DmssNakText(parameters.nak_reason);
  if (reply.size() >= 3)
    (void)link::DmssNakText(static_cast<std::uint16_t>(reply[1] << 8 | reply[2]));
  return 0;
}
