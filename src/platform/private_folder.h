#pragma once

// A folder only this user may write into, at a fixed name under the temporary folder: the work
// folder the package is written to and later flashed from. On Linux the temporary folder is
// usually shared by every user, so a folder of that name left by someone else (or a link in its
// place) is refused rather than written through.

#include <filesystem>
#include <string>

namespace velto::platform {

// Creates the folder (one level: its parent must exist) or accepts an existing one that is a real
// folder of this user; false with a sentence in `error` otherwise.
bool MakePrivateFolder(const std::filesystem::path& folder, std::string& error);

}  // namespace velto::platform
