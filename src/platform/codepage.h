#pragma once

// Conversion between UTF-16 and the code pages documents and device names come in. Code pages are
// named by their Windows numbers (65001 UTF-8, 1252 Western, 936 Simplified Chinese, ...). The
// Linux build converts through iconv, the Windows build through the system's converter.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velto::platform {

inline constexpr unsigned kCodePageUtf8 = 65001;

// The system ANSI code page: CP_ACP on Windows; the C locale's charset (UTF-8 or Latin-1) on Linux.
unsigned SystemAnsiCodePage();

// Nothing when the code page is unknown here; bytes that do not decode become U+FFFD.
std::optional<std::u16string> DecodeCodePage(unsigned code_page,
                                             std::span<const std::uint8_t> bytes);
// Characters the code page lacks become its default character, one for a surrogate pair.
std::optional<std::string> EncodeCodePage(unsigned code_page, std::u16string_view text);

}  // namespace velto::platform
