/*
 * Looks up display texts in the profile file named by SetTextFilePath, counting lengths in UTF-16
 * units for both the stored path and the returned text.
 */
#include "config/language_manager.h"

#include "config/xml_encoding.h"
#include "platform/profile.h"

namespace velto::config {

// Without a path no file is read. A value longer than 1023 units is cut, and a high surrogate left
// at the cut is dropped so that conversion does not turn it into '?'.
std::string CLanguageManager::Lookup(std::string_view key) const {
  if (text_file_path_.empty()) return {};
  std::u16string text =
      Utf8ToUtf16(platform::ReadProfileString(text_file_path_, kSection, key, ""));
  if (text.size() > kMaxTextLength) {
    text.resize(kMaxTextLength);
    if (text.back() >= 0xD800 && text.back() < 0xDC00) text.pop_back();  // half a pair
  }
  return Utf16ToUtf8(text);
}

bool CLanguageManager::SetTextFilePath(const std::string& path) {
  if (Utf8ToUtf16(path).size() > kMaxPathLength) return false;
  text_file_path_ = path;
  return true;
}

}  // namespace velto::config
