#pragma once

// The package files linked into the Linux program; the build generates the definition.

#include <cstdint>
#include <span>

namespace velto::platform::posix {

struct EmbeddedBlob {
  int id;
  const std::uint8_t* begin;
  const std::uint8_t* end;
};

std::span<const EmbeddedBlob> EmbeddedBlobs();

}  // namespace velto::platform::posix
