#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velto::link {

// A byte buffer of fixed capacity with a fill length. Writes past the capacity are refused, never
// performed, so a length that comes from the router can never overflow it.
template <std::size_t N>
class FixedBuffer {
 public:
  static constexpr std::size_t kCapacity = N;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  static constexpr std::size_t capacity() { return N; }

  std::span<const std::uint8_t> bytes() const { return {data_.data(), size_}; }
  std::span<std::uint8_t> storage() { return {data_.data(), N}; }
  std::span<const std::uint8_t> storage() const { return {data_.data(), N}; }

  void Clear() {
    data_.fill(0);
    size_ = 0;
  }
  // Sets the fill length after writing into storage(); refuses a length past the capacity.
  bool Resize(std::size_t n) {
    if (n > N) return false;
    size_ = n;
    return true;
  }
  bool Assign(std::span<const std::uint8_t> src) {
    if (src.size() > N) return false;
    std::copy(src.begin(), src.end(), data_.begin());
    size_ = src.size();
    return true;
  }
  bool Append(std::span<const std::uint8_t> src) {
    if (src.size() > N - size_) return false;
    std::copy(src.begin(), src.end(), data_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += src.size();
    return true;
  }
  bool Append(std::uint8_t b) { return Append(std::span<const std::uint8_t>(&b, 1)); }

  // Reads past the fill length return 0, like a zeroed buffer.
  std::uint8_t operator[](std::size_t i) const { return i < size_ ? data_[i] : 0; }

 private:
  std::array<std::uint8_t, N> data_{};
  std::size_t size_ = 0;
};

}  // namespace velto::link
