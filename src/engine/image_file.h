#pragma once

// A package file read once, front to back (or at a known offset for a resend), in pieces the
// caller's buffer holds: no image is ever read into memory whole.

#include <cstdint>
#include <fstream>
#include <span>
#include <string>

namespace velto::engine {

class ImageFile {
 public:
  // Opens a package file by its UTF-8 path; false when it cannot be opened.
  bool Open(const std::string& utf8_path);
  bool is_open() const { return in_.is_open(); }
  std::uint64_t length() const { return length_; }
  // Fills `out` from the current position; the count read (short at the end of the file or when
  // the file shrank underneath).
  std::size_t Read(std::span<std::uint8_t> out);
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out);

 private:
  std::ifstream in_;
  std::uint64_t length_ = 0;
};

// The file name of a path (after the last slash or backslash).
std::string FileNameOf(const std::string& path);
// A file of the package folder, as a UTF-8 path.
std::string PackageFilePath(const std::string& folder, const std::string& name);

}  // namespace velto::engine
