/*
 * Tests CLanguageManager's hint lookup. Until SetTextFilePath names a file, every key, even an
 * empty one, gives "". Afterwards, values come only from the file's [Download_String_Table]
 * section.
 */
#include "config/language_manager.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace velto::config {
namespace {

TEST(LanguageManager, EveryKeyIsEmptyWhileNoFileIsNamed) {
  CLanguageManager hints;
  for (const char* key : {"ID_HINT_START", "ID_ERROR_RESETSDP", "", "nonsense"}) {
    EXPECT_EQ(hints.Lookup(key), "") << key;
  }
}

TEST(LanguageManager, ReadsTheStringTableOfANamedFile) {
  velto::testing::TempFolder folder;
  const std::string file =
      folder.Write("hints.ini",
                   "[Other]\r\nID_HINT_START=wrong\r\n[Download_String_Table]\r\n"
                   "ID_HINT_START = Starting the update \r\nID_LONG=" +
                       std::string(2000, 'x') + "\r\n");
  CLanguageManager hints;
  ASSERT_TRUE(hints.SetTextFilePath(file));
  EXPECT_EQ(hints.Lookup("ID_HINT_START"), "Starting the update");
  EXPECT_EQ(hints.Lookup("ID_ERROR_RESETSDP"), "") << "a key the file lacks";
  EXPECT_EQ(hints.Lookup("ID_LONG").size(), CLanguageManager::kMaxTextLength);
  // An over-long path is refused and leaves the named file unchanged.
  EXPECT_FALSE(hints.SetTextFilePath(std::string(300, 'p')));
  EXPECT_EQ(hints.text_file_path(), file);
  // Naming a missing file still succeeds, but every lookup then gives "".
  ASSERT_TRUE(hints.SetTextFilePath(folder / "missing.ini"));
  EXPECT_EQ(hints.Lookup("ID_HINT_START"), "");
}

}  // namespace
}  // namespace velto::config
