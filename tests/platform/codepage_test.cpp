/*
 * Checks DecodeCodePage and EncodeCodePage, which convert between bytes and UTF-16 text for
 * numbered code pages. Each known page must round-trip both ways. Bad input is replaced rather
 * than refused, and unknown page numbers give a result that tests false.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace velto::platform {
namespace {

// Views the string's chars as bytes without copying, so the view is valid only while the string
// lives.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

TEST(CodePage, RoundTripsThroughCommonCodePages) {
  struct Case {
    unsigned code_page;
    const char* bytes;
    const char16_t* text;
  };
  const Case cases[] = {
      {1252, "caf\xE9 \x80", u"caf\u00E9 \u20AC"},
      {28591, "\xE9", u"\u00E9"},
      {936, "\xD6\xD0\xCE\xC4", u"\u4E2D\u6587"},
      {932, "\x82\xA0", u"\u3042"},
      {65001, "\xF0\x9F\x98\x80", u"\U0001F600"},
      {1201, "\x00\x41", u"A"},
      {20866, "\xF0", u"\u041F"},
  };
  for (const auto& c : cases) {
    // The 1201 bytes begin with a zero byte, so the length count stops at 0; adding 2 takes both
    // bytes back in.
    const std::string bytes(
        c.bytes, std::char_traits<char>::length(c.bytes) + (c.code_page == 1201 ? 2 : 0));
    EXPECT_EQ(DecodeCodePage(c.code_page, Bytes(bytes)), std::u16string(c.text)) << c.code_page;
    EXPECT_EQ(EncodeCodePage(c.code_page, c.text), bytes) << c.code_page;
  }
}

TEST(CodePage, BadInputIsReplacedNotRefused) {
  // The literal is split because a hex escape takes every following hex digit, and "b" would join
  // \xFF.
  EXPECT_EQ(DecodeCodePage(65001, Bytes("a\xFF"
                                        "b")),
            u"a\uFFFD"
            "b");
  EXPECT_EQ(DecodeCodePage(65001, Bytes("a\xE4")), u"a\uFFFD") << "cut off at the end";
  EXPECT_EQ(EncodeCodePage(1252, u"a\u4E2Db"), "a?b");
  // A surrogate pair, one code point, yields a single '?'.
  EXPECT_EQ(EncodeCodePage(1252, u"a\U0001F600b"), "a?b") << "one default for a whole pair";
  EXPECT_EQ(EncodeCodePage(1252, std::u16string(u"a") + char16_t(0xD800) + u"b"), "a?b");
}

TEST(CodePage, UnknownCodePagesAreRefused) {
  EXPECT_FALSE(DecodeCodePage(12345, Bytes("a")));
  EXPECT_FALSE(EncodeCodePage(0, u"a"));
  const unsigned ansi = SystemAnsiCodePage();
#ifdef _WIN32
  EXPECT_NE(ansi, 0u);
#else
  // Elsewhere the system page must be the UTF-8 page or 28591.
  EXPECT_TRUE(ansi == kCodePageUtf8 || ansi == 28591) << ansi;
#endif
}

}  // namespace
}  // namespace velto::platform
