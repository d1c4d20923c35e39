#pragma once

// Encodings of markup documents: byte-order marks, the encoding-name table, the UTF-8 test and the
// conversions the reader does by itself (UTF-8, UTF-16, UTF-32).

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velto::config {

inline constexpr unsigned kCodePageUtf16Le = 1200;
inline constexpr unsigned kCodePageUtf16Be = 1201;
inline constexpr unsigned kCodePageUtf8 = 65001;
// Internal number for names beginning with "UTF-32" in upper case: converted by the reader itself.
inline constexpr unsigned kCodePageUtf32Internal = 65005;

// The Windows code page an encoding name stands for, or 0 when the name is unknown.
unsigned LookupEncodingName(std::u16string_view name);

// The byte-order-mark-free UTF-8 test: lead bytes decide the sequence length by their bits 5, 4
// and 3 alone, every further byte must be 0x80 or more, a cut-off sequence fails; stops at a 0.
bool LooksLikeUtf8(std::span<const std::uint8_t> bytes);

// Conversions done without the platform. Malformed UTF-8 becomes U+FFFD; an unpaired surrogate
// becomes '?'.
std::u16string Utf8ToUtf16(std::span<const std::uint8_t> bytes);
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf32LeToUtf16(std::span<const std::uint8_t> bytes);
std::string Utf16ToUtf32Le(std::u16string_view text);
// Appends a code point as one unit or a surrogate pair.
void AppendCodePoint(std::u16string& out, std::uint32_t code_point);

// ASCII-only lower-casing of a UTF-16 name.
std::u16string AsciiLower(std::u16string_view text);

}  // namespace velto::config
