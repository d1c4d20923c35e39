#pragma once

// A fresh folder under the system's temporary folder for one test, removed at the end, and the
// build's package folder as this platform names it.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "support/temp_folder.h"

namespace velto::host::test {

using TempFolder = velto::testing::TempFolder;

inline std::string ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The folder the build wrote the package into (a Linux path; Wine sees it on drive Z:).
inline std::filesystem::path BuildPackageFolder() {
#ifdef _WIN32
  return std::filesystem::path("Z:" VELTO_DEFAULT_PACKAGE_DIR);
#else
  return std::filesystem::path(VELTO_DEFAULT_PACKAGE_DIR);
#endif
}

}  // namespace velto::host::test
