// libFuzzer harness: the maker's subsystem replies (status bytes, device block, NV backup poll,
// MAC addresses) on router bytes.
#include "commands/maker_codec.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  velto::fuzz::Input in(data, size);
  // Four bytes, most significant first, reduced modulo 4096 give a block length from 0 to 4095; a
  // device block that parses must be exactly that long.
  const std::size_t block_length = in.Take32() % 4096;
  // Both MAC reply parsers get a selector from 0 to 4.
  const int selector = in.Take() % 5;
  const auto reply = in.rest();
  using namespace velto;
  // Each of the five headers is tested against the same reply, for presence and for its status
  // byte.
  for (const auto& header : {maker::kSpecialDlMode, maker::kAutoRun, maker::kA5State,
                             maker::kCalItemsStart, maker::kCalModeOn}) {
    (void)maker::HasHeader(reply, header);
    (void)maker::StatusByte(reply, header);
  }
  if (const auto block = maker::ParseDeviceBlock(reply, block_length)) {
    if (block->size() != block_length) __builtin_trap();
  }
  (void)maker::ParseCalItemsStatus(reply);
  if (const auto mac = maker::ParseReadMac(selector, reply)) (void)maker::MacToText(*mac);
  (void)maker::IsWriteMacAccepted(selector, reply);
  NvData nv{};
  // The reply's leading bytes fill a zeroed NvData up to its size; a shorter reply leaves the rest
  // zero.
  for (std::size_t i = 0; i < nv.size() && i < reply.size(); ++i) nv[i] = reply[i];
  (void)maker::MacToText(maker::MacFromNvData(maker::kMacNvItemReversed, nv));
  (void)maker::MacToText(maker::MacFromNvData(4678, nv));
  return 0;
}
