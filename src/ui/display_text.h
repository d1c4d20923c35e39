#pragma once

// The dialog shows notification texts up to a fixed length: its text field holds 256 wide
// characters with the terminator.

#include <cstddef>
#include <string>
#include <string_view>

namespace velto::ui {

inline constexpr std::size_t kMaxDisplayUnits = 255;

// The longest prefix of a UTF-8 text that fits kMaxDisplayUnits UTF-16 units. It never splits a
// character (a character outside the basic plane needs two units and is dropped whole when only
// one is left); a byte that is not valid UTF-8 counts as one unit and is kept for the view's
// converter to replace.
std::string TakeDisplayText(std::string_view text);

}  // namespace velto::ui
