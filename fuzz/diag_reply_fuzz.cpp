// libFuzzer harness: every parser of DIAG replies, and the DIAG error table, on router bytes.
#include "commands/diag_codec.h"
#include "fuzz_input.h"
#include "link/status_texts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velto::fuzz::Input in(data, size);
  // The first byte times four gives a declared length from 0 to 1020, for example 10 gives 40; the
  // version parser runs with it and again with the reply's true size, so both a mismatched and a
  // matching length are tried.
  const std::size_t raw_length = static_cast<std::size_t>(in.Take()) * 4;
  const auto reply = in.rest();
  using namespace velto;
  (void)diag::ParseEsnReply(reply);
  if (const auto nv = diag::ParseNvReply(reply)) (void)diag::ImeiFromNvItem(nv->data);
  (void)diag::ParseVersionReply(reply, raw_length);
  (void)diag::ParseVersionReply(reply, reply.size());
  (void)diag::ParseModemStateReply(reply);
  if (!reply.empty()) {
    (void)link::DiagErrorText(reply[0]);
    // The NV status is read little-endian from bytes 1 and 2, so 0x34 then 0x12 gives 0x1234.
    if (reply.size() >= 3)
      (void)link::NvStatusText(static_cast<std::uint16_t>(reply[1] | reply[2] << 8));
  }
  return 0;
}
