// The work folder on Windows: the user's own temporary folder is private already; the folder must
// only be a real folder (not a file, not a link elsewhere).
#include <windows.h>

#include "platform/private_folder.h"

namespace velto::platform {

bool MakePrivateFolder(const std::filesystem::path& folder, std::string& error) {
  const std::wstring path = folder.wstring();
  if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
    error = "cannot create the folder " + folder.string() + " (error " +
            std::to_string(::GetLastError()) + ")";
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    error = folder.string() + " exists and is not a folder: remove it";
    return false;
  }
  return true;
}

}  // namespace velto::platform
