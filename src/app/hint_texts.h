#pragma once

// The command line's own English names for the engine's hint keys: the package's hint texts are
// empty, so the key is what tells which step runs.

#include <optional>
#include <string>
#include <string_view>

#include "engine/failure.h"

namespace velto::app {

// The English text of a hint key; empty for a key the table does not know.
std::string_view HintKeyText(std::string_view key);

// What failed and why in one sentence for the user: the step's English name, then the engine's
// reason; `otherwise` when the engine recorded nothing.
std::string FailureText(const std::optional<engine::Failure>& failure,
                        const std::string& otherwise);

}  // namespace velto::app
