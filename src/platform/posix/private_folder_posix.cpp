#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/posix/file_descriptor.h"
#include "platform/private_folder.h"

namespace velto::platform {

using posix::FileDescriptor;

namespace {

constexpr const char* kWayOut = "remove it, or set TMPDIR to a folder of your own";

std::string ModeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool NotAFolder(const std::string& path, std::string& error) {
  error = path + " is not a folder of its own (a link or a file has its name): " + kWayOut;
  return false;
}

}  // namespace

bool MakePrivateFolder(const std::filesystem::path& folder, std::string& error) {
  std::string path = folder.string();
  // "name/" would follow a link called name.
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    error = "cannot create the folder " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) {
    error = "cannot look at the folder " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(named.st_mode)) return NotAFolder(path, error);
  // Judged on the folder itself, opened without following a link: what was looked at is what is
  // changed, even if the name was swapped in between.
  const FileDescriptor handle(
      ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (handle.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) return NotAFolder(path, error);
    error = "cannot open the folder " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(handle.get(), &st) != 0) {
    error = "cannot look at the folder " + path + ": " + std::strerror(errno);
    return false;
  }
  if (st.st_dev != named.st_dev || st.st_ino != named.st_ino) return NotAFolder(path, error);
  if (st.st_uid != ::geteuid()) {
    error = path + " belongs to another user (uid " + std::to_string(st.st_uid) +
            "), who could have put anything into it: " + kWayOut;
    return false;
  }
  // Closing it now would not take out what another user may already have put in.
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = path + " may be written by other users (mode " + ModeText(st.st_mode) +
            "), who could have put anything into it: " + kWayOut;
    return false;
  }
  // Readable by others only: nobody else could have written into it; close it to them.
  if ((st.st_mode & 077) != 0 && ::fchmod(handle.get(), 0700) != 0) {
    error = "cannot make " + path + " private: " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace velto::platform
