#pragma once

// A firmware package in a folder of its own (a newer vendor package given with --package), read
// as the program reads the package it carries: the twenty files by their ids.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/package_resources.h"

namespace velto::host {

class PackageFolder final : public platform::PackageResources {
 public:
  // No image of the router comes near this; a bigger file is not a package file.
  static constexpr std::uint64_t kMaxFileBytes = 1ull << 31;

  explicit PackageFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // True when the folder holds every one of the twenty files as a regular file; otherwise
  // `problem` names what is missing or not a regular file (a FIFO, a folder). Files beyond the
  // twenty are listed in `extra` (they are never copied).
  bool Check(std::string& problem, std::vector<std::string>& extra) const;

  // The file's bytes, read as a regular file of at most kMaxFileBytes.
  std::optional<std::span<const std::uint8_t>> Find(int id) override;
  std::string FindProblem() const override { return find_problem_; }
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::vector<std::uint8_t> bytes_;
  std::string find_problem_;
};

}  // namespace velto::host
