#pragma once

// Reading a file that a user names or a package holds: only a regular file, and no more of it
// than the reader can use. A FIFO, a device or a folder is refused without being read or waited
// on (opening a FIFO for reading would wait for a writer forever; reading /dev/zero never ends),
// and a file larger than the bound is refused before a byte of it is read.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velto::platform {

// Whether a symbolic link as the path's last part is followed (a file the user names may be a
// link to their file) or refused (a folder of the program's own holds no links).
enum class FinalLink { kFollow, kRefuse };

// Reads the whole file into `out`. False with a sentence naming the file in `error` and, when
// asked for, the system's error number in `error_number` (ENOENT, EISDIR, ELOOP for a refused
// link, EINVAL for a FIFO or a device, EFBIG for a file over the bound, or what the system said).
// A file that grows beyond the bound while it is read is refused too.
bool ReadBoundedFile(const std::filesystem::path& path, std::uint64_t max_bytes, FinalLink link,
                     std::vector<std::uint8_t>& out, std::string& error,
                     int* error_number = nullptr);

}  // namespace velto::platform
