// Code-page conversion through the Windows converter.
#include <gtest/gtest.h>

#include <vector>

#include "platform/codepage.h"

namespace velto::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each case is checked both ways: the bytes must decode to the text, and the text must encode back
// to exactly the same bytes. The last case checks that empty input gives empty output in both
// directions.
TEST(CodePageWin32, DecodesAndEncodesKnownCodePages) {
  const struct {
    unsigned code_page;
    Bytes bytes;
    std::u16string text;
  } cases[] = {
      {1252, {0x48, 0xE4, 0x80}, u"H\u00E4\u20AC"},
      {kCodePageUtf8, {0x48, 0x79, 0x76, 0xC3, 0xA4, 0xC3, 0xA4}, u"Hyv\u00E4\u00E4"},
      {936, {0xC4, 0xE3, 0xBA, 0xC3}, u"\u4F60\u597D"},
      {1252, {}, u""},
  };
  // Encoding must succeed for every listed code page before its bytes are compared, so a refused
  // encoding stops that case rather than comparing against nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code_page);
    EXPECT_EQ(DecodeCodePage(c.code_page, c.bytes), c.text);
    const auto encoded = EncodeCodePage(c.code_page, c.text);
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(Bytes(encoded->begin(), encoded->end()), c.bytes);
  }
}

TEST(CodePageWin32, RefusesUnknownCodePages) {
  const Bytes ascii = {0x41};
  EXPECT_FALSE(DecodeCodePage(12345, ascii).has_value()) << "no such code page";
  EXPECT_FALSE(EncodeCodePage(12345, u"A").has_value());
}

// A character that code page 1252 cannot hold is replaced by a question mark, not refused, so the
// result still has a value.
TEST(CodePageWin32, MissingCharactersBecomeTheDefaultCharacter) {
  EXPECT_EQ(EncodeCodePage(1252, u"a\u4F60b"), "a?b");
}

// Plain ASCII bytes must decode the same in whatever ANSI code page the system reports.
TEST(CodePageWin32, SystemAnsiCodePageConverts) {
  const unsigned acp = SystemAnsiCodePage();
  const Bytes ascii = {0x56, 0x65, 0x6C, 0x74, 0x6F};
  EXPECT_EQ(DecodeCodePage(acp, ascii), u"Velto") << "code page " << acp;
}

}  // namespace
}  // namespace velto::platform
