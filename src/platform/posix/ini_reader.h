#pragma once

// Our own reader of profile (INI) text, as the system's profile functions read it: the first
// section of the name, the first key of the name in it, names compared without regard to ASCII
// case, white space trimmed around names and values, one pair of enclosing quotes removed, lines
// beginning with ';' ignored.

#include <optional>
#include <string>
#include <string_view>

namespace velto::platform {

std::optional<std::string> FindIniValue(std::string_view text, std::string_view section,
                                        std::string_view key);

}  // namespace velto::platform
