#pragma once

// A folder only this user may write into, at a fixed name under the temporary folder: the work
// folder the package is written to and later flashed from, and the backup folder inside it that
// keeps a failed update's saved calibration. On Linux the temporary folder is usually shared by
// every user, so a folder of that name that someone else made, or could have written into, is
// refused rather than used: another user could have planted a "saved copy" there that the next
// update writes into the router. On Windows the temporary folder is the user's own already.

#include <filesystem>
#include <string>

namespace velto::platform {

// Creates the folder 0700 (one level: its parent must exist) or accepts an existing one that is
// a real folder (not a link) of this user that no other user may write into; a folder of this
// user that others may only read is closed to them. False otherwise, with a sentence in `error`
// that names the folder and what to do.
bool MakePrivateFolder(const std::filesystem::path& folder, std::string& error);

}  // namespace velto::platform
