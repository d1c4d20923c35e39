/*
 * Cuts notification texts to what the dialog can show, counted in UTF-16 units. SequenceLength
 * decodes one UTF-8 sequence, and TakeDisplayText walks the text with it, counting two units for a
 * four-byte sequence and one for anything else.
 */
#include "ui/display_text.h"

#include <cstdint>

namespace velto::ui {
namespace {

// Length in bytes of the valid UTF-8 sequence at the start of `rest`, or 0 when it is not one.
std::size_t SequenceLength(std::string_view rest) {
  const auto lead = static_cast<std::uint8_t>(rest[0]);
  std::size_t length = 0;
  std::uint32_t min = 0;
  std::uint32_t code = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, min = 0x80, code = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, min = 0x800, code = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, min = 0x10000, code = lead & 0x07u;
  } else {
    return 0;
  }
  if (rest.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(rest[i]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3Fu);
  }
  // Rejects overlong forms, values above U+10FFFF and surrogates. For example, C0 80 decodes to 0,
  // which is below min 0x80, so it is invalid.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string TakeDisplayText(std::string_view text) {
  std::size_t units = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const std::size_t length = SequenceLength(text.substr(end));
    const std::size_t step = length == 0 ? 1 : length;
    const std::size_t needed = length == 4 ? 2 : 1;
    // With 254 units used, a four-byte character needs 2 and is left out whole.
    if (units + needed > kMaxDisplayUnits) break;
    units += needed;
    end += step;
  }
  return std::string(text.substr(0, end));
}

}  // namespace velto::ui
