#pragma once

// The command line's own English names for the engine's hint keys: the package's hint texts are
// empty, so the key is what tells which step runs.

#include <string_view>

namespace velto::app {

// The English text of a hint key; empty for a key the table does not know.
std::string_view HintKeyText(std::string_view key);

}  // namespace velto::app
