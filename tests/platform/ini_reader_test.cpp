/*
 * Checks FindIniValue, which returns the value for a key in a section of INI text, or nullopt.
 * Section and key match regardless of case, and spaces around them are trimmed. A quoted value
 * keeps its inner spaces. Only the first "=" splits, and the first of duplicate keys wins. Lines
 * starting with ";" and lines without "=" are skipped. CRLF and LF line ends both work.
 */
#include "platform/posix/ini_reader.h"

#include <gtest/gtest.h>

namespace velto::platform {
namespace {

TEST(IniReader, FindsValuesTheWayProfilesAreRead) {
  const std::string ini =
      "; comment\r\n"
      "top=outside\r\n"
      "[Download_String_Table]\r\n"
      "  ID_HINT_START  =  Start now  \r\n"
      "ID_QUOTED=\"  padded  \"\r\n"
      "ID_EMPTY=\r\n"
      "ID_EQ=a=b\r\n"
      "ID_DUP=first\r\n"
      "ID_DUP=second\r\n"
      "no equals sign here\r\n"
      ";ID_COMMENTED=x\r\n"
      "[download_string_table]\r\n"
      "ID_LATER=second section\r\n"
      "[Other]\n"
      "ID_OTHER=other\n";
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  };
  // Only the first matching section is searched, so ID_LATER in the second one is not found. Keys
  // above any header belong to no section.
  const Case cases[] = {
      {"Download_String_Table", "ID_HINT_START", "Start now"},
      {"DOWNLOAD_STRING_TABLE", "id_hint_start", "Start now"},
      {"Download_String_Table", "ID_QUOTED", "  padded  "},
      {"Download_String_Table", "ID_EMPTY", ""},
      {"Download_String_Table", "ID_EQ", "a=b"},
      {"Download_String_Table", "ID_DUP", "first"},
      {"Download_String_Table", "ID_COMMENTED", std::nullopt},
      {"Download_String_Table", "ID_LATER", std::nullopt},
      {"Download_String_Table", "top", std::nullopt},
      {"Download_String_Table", "ID_OTHER", std::nullopt},
      {"Other", "ID_OTHER", "other"},
      {"Missing", "ID_HINT_START", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindIniValue(ini, c.section, c.key), c.value) << c.section << "/" << c.key;
  }
  EXPECT_EQ(FindIniValue("", "a", "b"), std::nullopt);
  // An unclosed section header opens no section.
  EXPECT_EQ(FindIniValue("[a", "a", "b"), std::nullopt);
}

}  // namespace
}  // namespace velto::platform
