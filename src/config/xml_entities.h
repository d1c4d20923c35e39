#pragma once

// Character references in markup text: the HTML 4.01 names plus "apos", and numeric references.

#include <string>
#include <string_view>

namespace velto::config {

// Replaces every well-formed reference; anything that is not one stays as it stands.
std::u16string DecodeEntities(std::u16string_view text);
// Escapes '<', '&' and '>' for element content; quotes are left alone.
std::u16string EscapeText(std::u16string_view text);

}  // namespace velto::config
