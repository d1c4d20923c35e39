/*
 * Accepts the standard library's temporary folder only as an absolute path to an existing folder;
 * otherwise it returns an empty path and a sentence naming the variable to change.
 */
#include "platform/temp_folder.h"

#include <cstdlib>
#include <system_error>

#include "platform/path_text.h"

namespace velto::platform {

std::filesystem::path TemporaryFolder(std::string& error) {
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (!ec && temp.is_absolute() && std::filesystem::is_directory(temp, ec)) return temp;
  std::string named;
  // The first of these that is set and non-empty is named in the error, as "TMPDIR (/x)", and the
  // advice keeps only the text before its first space.
  for (const char* variable : {"TMPDIR", "TEMP", "TMP"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
      named = std::string(variable) + " (" + value + ")";
      break;
    }
  }
  error = "the temporary folder " + (named.empty() ? PathText(temp) : named) + " cannot be used" +
          (ec ? " (" + ec.message() + ")" : std::string(" (not an existing folder)")) + ": set " +
          (named.empty() ? std::string("TMPDIR") : named.substr(0, named.find(' '))) +
          " to a folder you can write into";
  return {};
}

}  // namespace velto::platform
