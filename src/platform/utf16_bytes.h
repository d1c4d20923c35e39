#pragma once

// UTF-16 code units to and from bytes in either byte order: how UTF-16 documents and the
// converters' UTF-16 buffers are laid out. No code point is checked; units pass as they are.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velto::platform {

// Two bytes a unit, the high byte first when big_endian.
std::string Utf16ToBytes(std::u16string_view text, bool big_endian);
// One unit per two bytes; an odd last byte is left out (the caller decides what it stands for).
std::u16string Utf16FromBytes(std::span<const std::uint8_t> bytes, bool big_endian);

}  // namespace velto::platform
