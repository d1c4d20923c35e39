// The boot ROM reads the programmer's size from the ELF headers the host sends it: headers that
// cannot describe an image end the transfer with an error status, never a read out of bounds.
#include <gtest/gtest.h>

#include "sim/boot_loader.h"
#include "sim_host.h"

namespace velto::sim {
namespace {

using testing::Bytes;

Bytes HelloResponse() {
  Bytes r;
  for (std::uint32_t v : {2u, 48u, 2u, 1u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u}) {
    const Bytes w = testing::Le32(v);
    r.insert(r.end(), w.begin(), w.end());
  }
  return r;
}

// The status word of the end-of-image packet among the ROM's answers, or -1 when none came.
long EndOfImageStatus(const std::vector<Outcome>& outcomes) {
  for (const Outcome& o : outcomes) {
    for (const Bytes& raw : o.raw) {
      if (raw.size() == 16 && raw[0] == 4) return raw[12] | raw[13] << 8;
    }
  }
  return -1;
}

TEST(SaharaRomHeaders, HostileProgramHeadersEndTheImageWithAnError) {
  struct Case {
    const char* name;
    std::uint16_t entry_size;
    std::uint16_t entries;
    std::uint32_t table_offset;
  };
  const Case cases[] = {
      {"entries smaller than their fields", 4, 100, 52},
      {"table far beyond any image", 32, 1, 0xFFFFFF00u},
  };
  for (const Case& c : cases) {
    SaharaRom rom(0, 13);
    rom.Hello();
    EXPECT_FALSE(rom.Feed(HelloResponse()).empty()) << c.name;  // asks for the ELF header
    Bytes header(52, 0);
    const Bytes magic{0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(magic.begin(), magic.end(), header.begin());
    const Bytes offset = testing::Le32(c.table_offset);
    std::copy(offset.begin(), offset.end(), header.begin() + 28);
    header[42] = static_cast<std::uint8_t>(c.entry_size);
    header[44] = static_cast<std::uint8_t>(c.entries);
    EXPECT_EQ(EndOfImageStatus(rom.Feed(header)), 1) << c.name;
  }
}

}  // namespace
}  // namespace velto::sim
