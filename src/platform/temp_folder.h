#pragma once

// The system's temporary folder, or why it cannot be used: never a relative path, so that a
// broken TMPDIR never sends the tool's folders into whatever the current folder is.

#include <filesystem>
#include <string>

namespace velto::platform {

// The temporary folder (TMPDIR, TEMP, TMP or the system's default): an existing folder named by
// an absolute path. Empty with `error` naming what was set and what to do when there is none.
std::filesystem::path TemporaryFolder(std::string& error);

}  // namespace velto::platform
