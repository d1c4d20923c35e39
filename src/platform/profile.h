#pragma once

// Profile (INI) files: sections in square brackets, lines of the form key=value. Used for the
// hint texts. The Linux build reads them itself; the Windows build asks the system.

#include <string>
#include <string_view>

namespace velto::platform {

// The value of `key` in `section` of the profile file at `path` (UTF-8), or `fallback` when the
// path is empty, the file cannot be read or it lacks the section or the key. Sections and keys
// compare without regard to ASCII case; the value is trimmed and loses one pair of enclosing
// quotes.
std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback);

}  // namespace velto::platform
