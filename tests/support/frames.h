#pragma once

// Frames as the router sends them, for scripted routers on any line.

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace velto::testing {

using Bytes = std::vector<std::uint8_t>;

Bytes DiagFrame(const Bytes& payload);     // no leading flag
Bytes FlaggedFrame(const Bytes& payload);  // leading flag (boot loader, streaming)
Bytes Concat(std::initializer_list<Bytes> parts);

}  // namespace velto::testing
