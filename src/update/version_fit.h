#pragma once

// Whether the package fits the router: its EFS image holds the router's version key.

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/clock.h"

namespace velto::update {

// Does the package's EFS image hold the router's version key (the key up to its last capital
// V)? Searched twice, `retry_ms` (scaled) apart.
bool EfsVersionMatch(const std::filesystem::path& file, const std::string& key,
                     const platform::Clock& clock, std::uint32_t retry_ms = 500);
// The text EfsVersionMatch searches for: the key up to, not including, its last capital V.
std::string VersionSearchText(const std::string& key);

}  // namespace velto::update
