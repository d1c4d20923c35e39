/*
 * Checks the diag decoding and encoding helpers on hand-built bytes, with no line involved. It
 * covers software version replies whose layout follows the received length, the IMEI packed into
 * NV item 550, and the byte layout of an NV request.
 */
#include "commands/diag_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "commands/packet.h"
#include "version_reply.h"

namespace velto::testing {

using Bytes = std::vector<std::uint8_t>;
namespace {
struct LayoutCase {
  std::size_t raw_length;
  int filled;
};

TEST(VersionReply, LayoutChosenByReceivedLength) {
  // The received length picks how many texts the layout holds: 200 gives 4, 260 gives 8 and 300
  // gives 9. Later slots stay empty, with or without separators.
  const LayoutCase cases[] = {{200, 4}, {260, 8}, {300, 9}};
  for (const auto& c : cases) {
    for (const bool separated : {true, false}) {
      const auto versions =
          diag::ParseVersionReply(VersionReply(c.filled, 30, separated), c.raw_length);
      for (int slot = 1; slot <= kVersionSlots; ++slot) {
        const std::string want = slot <= c.filled ? Expected(slot, 30) : "";
        EXPECT_EQ(versions[slot - 1], want)
            << "length " << c.raw_length << " slot " << slot << " separated " << separated;
      }
    }
  }
}

// One leading byte, then two 22-byte texts and two 25-byte texts each followed by a NUL, parsed as
// a 110-byte reply.
TEST(VersionReply, ShortLayoutHasTwoNarrowAndTwoWideTexts) {
  Bytes reply = {0x39};
  for (const auto& [text, width, sep] :
       {std::tuple{"A", 22, false}, {"B", 22, false}, {"C", 25, true}, {"D", 25, true}}) {
    Bytes field = Text(text);
    field.resize(static_cast<std::size_t>(width), 0);
    reply.insert(reply.end(), field.begin(), field.end());
    if (sep) reply.push_back(0);
  }
  const auto versions = diag::ParseVersionReply(reply, 110);
  EXPECT_EQ(versions[0], "A");
  EXPECT_EQ(versions[1], "B");
  EXPECT_EQ(versions[2], "C");
  EXPECT_EQ(versions[3], "D");
  EXPECT_EQ(versions[4], "");
}

TEST(VersionReply, TruncatedReplyFillsWhatIsThere) {
  Bytes reply = VersionReply(9, 30, true);
  reply.resize(40);
  // A length of 400 asks for the widest layout, but only 40 bytes are there, so decoding stops
  // partway into text 2.
  const auto versions = diag::ParseVersionReply(reply, 400);
  EXPECT_EQ(versions[0], Expected(1, 30));
  EXPECT_EQ(versions[1], "VERSION-");  // what is left of text 2
  EXPECT_EQ(versions[2], "");
}

TEST(Imei, DecodedFromNvItem550) {
  NvData data{};
  // Byte 0 is the length. The high nibble of 0x3A gives the first digit 3, and 0x21, 0x43 and so
  // on give digit pairs low nibble first.
  const Bytes item = {0x08, 0x3A, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43};
  std::copy(item.begin(), item.end(), data.begin());
  EXPECT_EQ(diag::ImeiFromNvItem(data), "312345678901234");
}

TEST(NvRequest, Layout) {
  NvData data{};
  data[0] = 0xAA;
  data[127] = 0xBB;
  // The total is 1 command byte, 2 item bytes (0x1234 little-endian), 128 data bytes and 2 zero
  // status bytes, which makes 133.
  const Bytes request = diag::BuildNvRequest(diag::kCmdNvWrite, 0x1234, data);
  ASSERT_EQ(request.size(), 133u);
  EXPECT_EQ(request[0], 0x27);
  EXPECT_EQ(request[1], 0x34);
  EXPECT_EQ(request[2], 0x12);
  EXPECT_EQ(request[3], 0xAA);
  EXPECT_EQ(request[130], 0xBB);
  EXPECT_EQ(request[131], 0x00);
  EXPECT_EQ(request[132], 0x00);
}

}  // namespace
}  // namespace velto::testing
