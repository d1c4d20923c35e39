// libFuzzer harness: every parser of EFS2 replies on router bytes.
#include "commands/efs_codec.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velto::fuzz::Input in(data, size);
  // Take32 reads four bytes most significant first, and the remainder keeps the asked length
  // within 0 to 8191.
  const std::uint32_t asked = in.Take32() % 8192;
  // ParseOpen gets a selector of 0, 1 or 2.
  const int fs = in.Take() % 3;
  const auto reply = in.rest();
  using namespace velto;
  (void)efs::ParseStat(reply);
  (void)efs::ParseOpen(reply, fs);
  (void)efs::ParseFstat(reply);
  if (const auto read = efs::ParseRead(reply, asked)) {
    // A read or get reply that parses must never yield more bytes than were asked.
    if (read->data.size() > asked) __builtin_trap();
  }
  if (const auto get = efs::ParseGet(reply, asked)) {
    if (get->data.size() > asked) __builtin_trap();
  }
  (void)efs::ParseWrite(reply);
  (void)efs::ParseCloseError(reply);
  (void)efs::ParsePutError(reply);
  return 0;
}
