#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/private_folder.h"

namespace velto::platform {

bool MakePrivateFolder(const std::filesystem::path& folder, std::string& error) {
  const std::string path = folder.string();
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create the folder " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    error = "cannot look at the folder " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = path + " exists and is not a folder (a link or a file): remove it or set TMPDIR";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    error = path + " belongs to another user (uid " + std::to_string(st.st_uid) +
            "): remove it or set TMPDIR to a folder of your own";
    return false;
  }
  // Ours but open to others (made by hand, or by an older copy): close it before writing into it.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
    error = "cannot make " + path + " private: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace velto::platform
