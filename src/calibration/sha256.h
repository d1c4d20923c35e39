#pragma once

// SHA-256 of a byte string, for the backup manifest's file hashes. Small and portable so that the
// Windows build needs no crypto library for it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace velto::calibration {

class Sha256 {
 public:
  Sha256();
  void Update(std::span<const std::uint8_t> bytes);
  // The digest; the object must not be updated afterwards.
  std::array<std::uint8_t, 32> Finish();

 private:
  void Block(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t total_bytes_ = 0;
};

// The digest of the bytes as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);
std::string ToHexLower(std::span<const std::uint8_t> bytes);

}  // namespace velto::calibration
