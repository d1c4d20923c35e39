#pragma once

// Helpers of the libFuzzer harnesses: a few leading bytes of the input choose parameters, the
// rest is what the router sent.

#include <cstddef>
#include <cstdint>
#include <span>

namespace velto::fuzz {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}
  std::uint8_t Take() {
    if (bytes_.empty()) return 0;
    const std::uint8_t b = bytes_[0];
    bytes_ = bytes_.subspan(1);
    return b;
  }
  std::uint32_t Take32() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | Take();
    return v;
  }
  std::span<const std::uint8_t> rest() const { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace velto::fuzz
