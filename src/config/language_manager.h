#pragma once

// CLanguageManager: turns a hint key ("ID_HINT_START") into its display text, read from section
// "Download_String_Table" of a profile file. The package's configuration names no such file, so
// every key gives the empty text.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/path_text.h"

namespace velto::config {

class CLanguageManager {
 public:
  static constexpr const char* kSection = "Download_String_Table";
  // Values are cut to this many UTF-16 units; a path is held to the path field's limit.
  static constexpr std::size_t kMaxTextLength = 1023;
  static constexpr std::size_t kMaxPathLength = platform::kMaxPathUnits;

  CLanguageManager() = default;
  virtual ~CLanguageManager() = default;

  // The text for a key, or the empty text (no file, no section, no key, unreadable file).
  std::string Lookup(std::string_view key) const;

  // Names the text file; refused (false, path unchanged) when longer than the path limit.
  bool SetTextFilePath(const std::string& path);
  const std::string& text_file_path() const { return text_file_path_; }

 private:
  std::string text_file_path_;
};

}  // namespace velto::config
