#pragma once

// Paths as the UTF-8 text the program holds inside (download.xml, requests, messages), and the
// length limit a Windows path field sets, counted in UTF-16 units.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto::platform {

// A path field holds 260 UTF-16 units, the terminator included.
inline constexpr std::size_t kMaxPathUnits = 259;

// The path as UTF-8 text.
std::string PathText(const std::filesystem::path& path);
// UTF-8 text as a path (never through the locale's narrow encoding).
std::filesystem::path Utf8Path(std::string_view text);
// The UTF-16 units the path takes as Windows text; nothing when it is not valid text.
std::optional<std::size_t> PathUnits(const std::filesystem::path& path);
// True when the path fits a path field; otherwise `error` says why, calling the path `what`.
bool FitsPathField(const std::filesystem::path& path, std::string_view what, std::string& error);

}  // namespace velto::platform
