/*
 * Converts between paths and the UTF-8 text the program keeps, and checks a path against the
 * path-field limit; FitsPathField counts units through PathUnits and names the path in its message
 * through PathText.
 */
#include "platform/path_text.h"

#include <exception>

namespace velto::platform {

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::filesystem::path Utf8Path(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::optional<std::size_t> PathUnits(const std::filesystem::path& path) {
  try {
    // A path whose text cannot be converted makes u16string throw, and that case gives nothing
    // instead of a count.
    return path.u16string().size();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool FitsPathField(const std::filesystem::path& path, std::string_view what, std::string& error) {
  const auto units = PathUnits(path);
  if (!units) {
    error = std::string(what) + " is not valid text: " + PathText(path);
    return false;
  }
  // Example: 259 units fit; 260 do not, since the field also needs room for the terminator.
  if (*units <= kMaxPathUnits) return true;
  error = std::string(what) + " is " + std::to_string(*units) +
          " characters long; a path may hold at most " + std::to_string(kMaxPathUnits) + ": " +
          PathText(path);
  return false;
}

}  // namespace velto::platform
