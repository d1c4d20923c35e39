/*
 * Fixed-width integer fields in either byte order: ByteReader reads them at given offsets from a
 * span it only borrows, so the bytes must outlive it, while ByteWriter appends them to a vector it
 * owns until Take moves it out; HexText renders bytes for display. Both sides build values one
 * byte at a time, so neither depends on the host's byte order.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velto::link {

// Reads fixed-width fields at explicit offsets with their byte order. Every read is bounds-checked
// and yields nothing when the field does not lie inside the bytes.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  std::optional<std::uint8_t> U8(std::size_t at) const {
    if (at >= bytes_.size()) return std::nullopt;
    return bytes_[at];
  }
  std::optional<std::uint16_t> U16Le(std::size_t at) const {
    return Field<std::uint16_t>(at, 2, false);
  }
  std::optional<std::uint16_t> U16Be(std::size_t at) const {
    return Field<std::uint16_t>(at, 2, true);
  }
  std::optional<std::uint32_t> U32Le(std::size_t at) const {
    return Field<std::uint32_t>(at, 4, false);
  }
  std::optional<std::uint32_t> U32Be(std::size_t at) const {
    return Field<std::uint32_t>(at, 4, true);
  }
  std::optional<std::span<const std::uint8_t>> Bytes(std::size_t at, std::size_t n) const {
    // Written as n > size - at rather than at + n > size so a huge n cannot wrap around and pass;
    // at == size with n == 0 gives an empty span.
    if (at > bytes_.size() || n > bytes_.size() - at) return std::nullopt;
    return bytes_.subspan(at, n);
  }

 private:
  template <typename T>
  std::optional<T> Field(std::size_t at, std::size_t width, bool big_endian) const {
    if (at > bytes_.size() || width > bytes_.size() - at) return std::nullopt;
    T value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      // Bytes are shifted in most significant first: for 12 34 at offset 0, little-endian reads
      // index 1 then 0 and gives 0x3412, big-endian gives 0x1234.
      const std::size_t idx = big_endian ? at + i : at + width - 1 - i;
      value = static_cast<T>((value << 8) | bytes_[idx]);
    }
    return value;
  }

  std::span<const std::uint8_t> bytes_;
};

// Appends fields with their byte order to a request being built.
class ByteWriter {
 public:
  ByteWriter& U8(std::uint8_t v) {
    out_.push_back(v);
    return *this;
  }
  ByteWriter& U16Le(std::uint16_t v) { return Put(v, 2, false); }
  ByteWriter& U16Be(std::uint16_t v) { return Put(v, 2, true); }
  ByteWriter& U32Le(std::uint32_t v) { return Put(v, 4, false); }
  ByteWriter& U32Be(std::uint32_t v) { return Put(v, 4, true); }
  ByteWriter& Bytes(std::span<const std::uint8_t> b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  ByteWriter& Zeros(std::size_t n) {
    out_.insert(out_.end(), n, 0);
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return out_; }
  std::vector<std::uint8_t> Take() { return std::move(out_); }

 private:
  ByteWriter& Put(std::uint32_t v, std::size_t width, bool big_endian) {
    for (std::size_t i = 0; i < width; ++i) {
      // The shift picks the byte to emit: 0x1234 as U16Le emits 34 then 12, as U16Be 12 then 34;
      // only the low `width` bytes of v are written.
      const std::size_t shift = 8 * (big_endian ? width - 1 - i : i);
      out_.push_back(static_cast<std::uint8_t>((v >> shift) & 0xFF));
    }
    return *this;
  }

  std::vector<std::uint8_t> out_;
};

// Upper-case hexadecimal, two digits per byte, first byte first: how the tool shows bytes.
inline std::string HexText(std::span<const std::uint8_t> bytes) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t b : bytes) {
    // High nibble first, so 0x5A becomes "5A".
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

}  // namespace velto::link
