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
  explicit PackageFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}

  // True when the folder holds every one of the twenty files as a regular file; otherwise
  // `problem` names what is missing. Files beyond the twenty are listed in `extra` (they are
  // never copied).
  bool Check(std::string& problem, std::vector<std::string>& extra) const;

  std::optional<std::span<const std::uint8_t>> Find(int id) override;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  std::vector<std::uint8_t> bytes_;
};

}  // namespace velto::host
