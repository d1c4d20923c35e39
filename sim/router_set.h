#pragma once

// Several simulated routers from one scenario: the first is the scenario's router, each further
// one the same model with its own identity (IMEI, ESN, barcode, WiFi MAC), calibration, place on
// the USB and port numbers, so that a tool updating them side by side can tell them apart and
// a test can see that no router got another's data.

#include <string>

#include "sim/config.h"

namespace velto::sim {

inline constexpr int kMaxRouters = 8;
// How far apart the port numbers of neighbouring routers are.
inline constexpr int kPortSpacing = 10;

// Router `index` (0: the scenario's own) of a set built from `first`. Faults the scenario aims
// at one router (`faults_on`) stay with that router only.
SimConfig NthRouter(const SimConfig& first, int index);

// The text with `by` added to the number its trailing digits spell, keeping their count (wrapping
// round); a text without trailing digits gets `by` appended.
std::string BumpTrailingNumber(const std::string& text, int by);

// Where router `index` writes a file the first router writes at `path`: the same name with
// "-<index + 1>" before its extension.
std::string NthPath(const std::string& path, int index);

}  // namespace velto::sim
