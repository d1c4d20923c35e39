/*
 * Checks a flash programmer file before loading: reads the DMSS load segment from its header, and
 * reports in text why a file's size or placement rules it out, with an empty string when it can be
 * loaded.
 */
#include "engine/programmer_image.h"

#include "link/byte_order.h"

namespace velto::engine {
namespace {

constexpr std::size_t kSegmentOffset = 14;
constexpr std::uint64_t kAddressSpace = 1ull << 32;

}  // namespace

std::optional<std::uint16_t> DmssProgrammerSegment(std::span<const std::uint8_t> header) {
  return link::ByteReader(header).U16Le(kSegmentOffset);
}

std::string ProgrammerSizeProblem(std::uint64_t size, std::optional<std::uint32_t> load_address) {
  if (size == 0) return "the programmer file is empty";
  if (size > kMaxProgrammerBytes) {
    return "the programmer file is " + std::to_string(size) + " bytes, more than any programmer (" +
           std::to_string(kMaxProgrammerBytes) + ")";
  }
  // The sum is taken in 64 bits, so it cannot wrap: a 0x20000-byte file loaded at 0xFFFF0000 ends
  // at 0x100010000, which is past 2^32 and is refused.
  if (load_address && *load_address + size > kAddressSpace) {
    return "the programmer would not fit below 4 GiB from its load address";
  }
  return {};
}

}  // namespace velto::engine
