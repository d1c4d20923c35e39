/*
 * Checks the CRC helpers, the byte escaping done by EncodeFrame, and how UnframeReply judges a
 * received reply. Each framing test builds frames with EncodeFrame and decodes them in place with
 * UnframeReply, so the two must agree. The parameterized cases alter one good reply to reach each
 * UnframeError.
 */
#include "link/hdlc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "link/crc16.h"

namespace velto::testing {

using Bytes = std::vector<std::uint8_t>;
namespace {

using link::UnframeError;

TEST(Crc16, CheckValueAndReceiverResidue) {
  const std::string digits = "123456789";
  const Bytes bytes(digits.begin(), digits.end());
  EXPECT_EQ(link::FrameCrc(bytes), 0x906E);
  // Append the CRC low byte first; running CrcUpdate from kCrcInit over the data and its CRC
  // together must then end on the residue kCrcGood.
  Bytes with_crc = bytes;
  with_crc.push_back(0x6E);
  with_crc.push_back(0x90);
  EXPECT_EQ(link::CrcUpdate(link::kCrcInit, with_crc), link::kCrcGood);
  EXPECT_TRUE(link::FrameCrcOk(with_crc));
  // An empty buffer holds no CRC, so it is not reported as good.
  EXPECT_FALSE(link::FrameCrcOk({}));
}

TEST(Hdlc, EscapesFlagAndEscapeBytesOnly) {
  const Bytes payload = {0x4B, 0x13, 0x7E, 0x7D};
  const Bytes frame = link::EncodeFrame(payload, false);
  // Six escaped payload bytes, at least two CRC bytes and the closing flag make at least 9.
  ASSERT_GE(frame.size(), 9u);
  // 0x7E and 0x7D each become 0x7D followed by the byte XOR 0x20, while 0x4B and 0x13 pass through
  // unchanged.
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 6), (Bytes{0x4B, 0x13, 0x7D, 0x5E, 0x7D, 0x5D}));
  EXPECT_EQ(frame.back(), 0x7E);
  const Bytes flagged = link::EncodeFrame(payload, true);
  EXPECT_EQ(flagged.front(), 0x7E);
  EXPECT_EQ(Bytes(flagged.begin() + 1, flagged.end()), frame);
}

// A payload whose own CRC holds a byte that must be escaped still round-trips.
TEST(Hdlc, CrcBytesAreEscapedToo) {
  Bytes payload = {0x01, 0x00};
  // Stops at the first two-byte payload whose CRC low byte is 0x7E or high byte is 0x7D, so that
  // the CRC itself needs escaping.
  for (unsigned v = 0; v < 0x10000; ++v) {
    payload[0] = static_cast<std::uint8_t>(v);
    payload[1] = static_cast<std::uint8_t>(v >> 8);
    const std::uint16_t crc = link::FrameCrc(payload);
    if ((crc & 0xFF) == 0x7E || (crc >> 8) == 0x7D) break;
  }
  Bytes frame = link::EncodeFrame(payload, true);
  // Only the leading and closing flags may be raw; a raw 0x7E from the CRC would make this 3.
  EXPECT_EQ(std::count(frame.begin(), frame.end(), 0x7E), 2);
  // UnframeReply gets a buffer one byte longer than the received count, as in JudgesTheReply.
  frame.resize(frame.size() + 1);
  const auto result = link::UnframeReply(frame, frame.size() - 1, true);
  ASSERT_EQ(result.error, UnframeError::kNone);
  // The unescaped payload is written back over the start of the same buffer.
  EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 2), payload);
}

struct UnframeCase {
  const char* name;
  Bytes received;
  bool flagged;
  UnframeError error;
};

void PrintTo(const UnframeCase& c, std::ostream* os) {
  *os << c.name;
}

class UnframeTest : public ::testing::TestWithParam<UnframeCase> {};

TEST_P(UnframeTest, JudgesTheReply) {
  const UnframeCase& c = GetParam();
  Bytes buf = c.received;
  buf.resize(buf.size() + 1);
  const auto result = link::UnframeReply(buf, c.received.size(), c.flagged);
  EXPECT_EQ(result.error, c.error);
  if (c.error == UnframeError::kNone) {
    // result.length includes the two CRC bytes after the payload, hence the - 2.
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + result.length - 2), (Bytes{0x02, 0x7E, 0x11}));
  }
}

Bytes Reply(bool flagged) {
  return link::EncodeFrame(Bytes{0x02, 0x7E, 0x11}, flagged);
}
Bytes WithoutFirst(Bytes b) {
  return Bytes(b.begin() + 1, b.end());
}
Bytes WithExtraFlags(Bytes b) {
  b.push_back(0x7E);
  b.push_back(0x7E);
  return b;
}
Bytes WithoutLast(Bytes b) {
  b.pop_back();
  return b;
}
Bytes Corrupted(Bytes b) {
  // Flips the low bit of the byte just before the closing flag, so the frame still ends but fails
  // its CRC.
  b[b.size() - 2] ^= 0x01;
  return b;
}

// An escaped 0x7E does not close a frame, so escape_before_end_flag has no end flag. A lone flag
// or two flags frame nothing, and that fails the CRC.
INSTANTIATE_TEST_SUITE_P(
    Replies, UnframeTest,
    ::testing::Values(
        UnframeCase{"diag", Reply(false), false, UnframeError::kNone},
        UnframeCase{"flagged", Reply(true), true, UnframeError::kNone},
        UnframeCase{"flagged_without_leading_flag", WithoutFirst(Reply(true)), true,
                    UnframeError::kNone},
        UnframeCase{"surplus_closing_flags", WithExtraFlags(Reply(false)), false,
                    UnframeError::kNone},
        UnframeCase{"surplus_closing_flags_flagged", WithExtraFlags(Reply(true)), true,
                    UnframeError::kNone},
        UnframeCase{"no_end_flag", WithoutLast(Reply(false)), false, UnframeError::kNoEndFlag},
        UnframeCase{"escape_before_end_flag", Bytes{0x02, 0x7D, 0x7E}, false,
                    UnframeError::kNoEndFlag},
        UnframeCase{"wrong_crc", Corrupted(Reply(false)), false, UnframeError::kBadCrc},
        UnframeCase{"only_a_flag", Bytes{0x7E}, false, UnframeError::kBadCrc},
        UnframeCase{"two_flags_flagged", Bytes{0x7E, 0x7E}, true, UnframeError::kBadCrc},
        UnframeCase{"nothing", Bytes{}, false, UnframeError::kNoEndFlag}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace velto::testing
