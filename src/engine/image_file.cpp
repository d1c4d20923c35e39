/*
 * Reads package images through a binary ifstream and provides two path helpers. Open records the
 * file's size once. Read continues from the stream position, and ReadAt seeks first. Both clear
 * the stream's error flags, so a short or failed read does not block the next call.
 * PackageFilePath joins a folder and a name through std::filesystem and gives the result back as
 * UTF-8.
 */
#include "engine/image_file.h"

#include <filesystem>

namespace velto::engine {

bool ImageFile::Open(const std::string& utf8_path) {
  // The bytes are taken as char8_t so the path is read as UTF-8 whatever the locale.
  const std::filesystem::path path(std::u8string(utf8_path.begin(), utf8_path.end()));
  std::error_code ec;
  // Only a plain file: opening a FIFO would wait for a writer that never comes.
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return false;
  in_.open(path, std::ios::binary);
  if (!in_.is_open()) return false;
  // The length is the size at open time; Read may later deliver fewer bytes if the file shrinks.
  length_ = size;
  return true;
}

std::size_t ImageFile::Read(std::span<std::uint8_t> out) {
  if (!in_.is_open() || out.empty()) return 0;
  in_.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size()));
  const auto got = in_.gcount();
  if (!in_) in_.clear();  // a short read leaves the stream usable for a later ReadAt
  return got > 0 ? static_cast<std::size_t>(got) : 0;
}

std::size_t ImageFile::ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (!in_.is_open()) return 0;
  // Clearing first lets a seek work after an earlier read reached the end of the file.
  in_.clear();
  in_.seekg(static_cast<std::streamoff>(offset));
  if (!in_) {
    in_.clear();
    return 0;
  }
  return Read(out);
}

std::string FileNameOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PackageFilePath(const std::string& folder, const std::string& name) {
  // By std::filesystem rules an absolute name replaces the folder instead of being joined to it.
  const std::filesystem::path joined =
      std::filesystem::path(std::u8string(folder.begin(), folder.end())) /
      std::filesystem::path(std::u8string(name.begin(), name.end()));
  const std::u8string text = joined.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace velto::engine
