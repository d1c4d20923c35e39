#pragma once

// Byte helpers of the simulator. Deliberately its own: the router side must not share the tool's
// parsers, so a misunderstanding of a field cannot pass on both sides.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velto::sim {

using Bytes = std::vector<std::uint8_t>;

// Appends fields to a reply.
class Out {
 public:
  Out() = default;
  explicit Out(std::initializer_list<std::uint8_t> head) : b_(head) {}
  Out& u8(std::uint32_t v) {
    b_.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Out& le16(std::uint32_t v) { return u8(v).u8(v >> 8); }
  Out& le32(std::uint32_t v) { return le16(v).le16(v >> 16); }
  Out& be16(std::uint32_t v) { return u8(v >> 8).u8(v); }
  Out& be32(std::uint32_t v) { return be16(v >> 16).be16(v); }
  Out& bytes(std::span<const std::uint8_t> v) {
    b_.insert(b_.end(), v.begin(), v.end());
    return *this;
  }
  Out& text(const std::string& s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  Out& zeros(std::size_t n) {
    b_.insert(b_.end(), n, 0);
    return *this;
  }
  // A text in a fixed-width field: cut to width, padded with zeros.
  Out& field(const std::string& s, std::size_t width) {
    const std::size_t n = s.size() < width ? s.size() : width;
    b_.insert(b_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    return zeros(width - n);
  }
  const Bytes& get() const { return b_; }
  Bytes take() { return std::move(b_); }

 private:
  Bytes b_;
};

// Reads fields of a request at explicit offsets; every read is bounds-checked.
class In {
 public:
  explicit In(std::span<const std::uint8_t> b) : b_(b) {}
  std::size_t size() const { return b_.size(); }
  std::optional<std::uint32_t> u8(std::size_t at) const {
    if (at >= b_.size()) return std::nullopt;
    return b_[at];
  }
  std::optional<std::uint32_t> le16(std::size_t at) const {
    if (at + 2 > b_.size()) return std::nullopt;
    return static_cast<std::uint32_t>(b_[at] | (b_[at + 1] << 8));
  }
  std::optional<std::uint32_t> le32(std::size_t at) const {
    if (at + 4 > b_.size()) return std::nullopt;
    return static_cast<std::uint32_t>(b_[at]) | (static_cast<std::uint32_t>(b_[at + 1]) << 8) |
           (static_cast<std::uint32_t>(b_[at + 2]) << 16) |
           (static_cast<std::uint32_t>(b_[at + 3]) << 24);
  }
  std::optional<std::uint32_t> be16(std::size_t at) const {
    if (at + 2 > b_.size()) return std::nullopt;
    return static_cast<std::uint32_t>((b_[at] << 8) | b_[at + 1]);
  }
  std::optional<std::uint32_t> be32(std::size_t at) const {
    if (at + 4 > b_.size()) return std::nullopt;
    return (static_cast<std::uint32_t>(b_[at]) << 24) |
           (static_cast<std::uint32_t>(b_[at + 1]) << 16) |
           (static_cast<std::uint32_t>(b_[at + 2]) << 8) | static_cast<std::uint32_t>(b_[at + 3]);
  }
  std::span<const std::uint8_t> from(std::size_t at) const {
    return at >= b_.size() ? std::span<const std::uint8_t>() : b_.subspan(at);
  }
  std::span<const std::uint8_t> slice(std::size_t at, std::size_t n) const {
    if (at > b_.size() || n > b_.size() - at) return {};
    return b_.subspan(at, n);
  }
  // A zero-terminated text starting at `at`; nothing when the terminator is missing.
  std::optional<std::string> cstr(std::size_t at) const {
    for (std::size_t i = at; i < b_.size(); ++i) {
      if (b_[i] == 0)
        return std::string(b_.begin() + static_cast<std::ptrdiff_t>(at),
                           b_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return std::nullopt;
  }
  bool starts_with(std::initializer_list<std::uint8_t> head) const {
    if (head.size() > b_.size()) return false;
    std::size_t i = 0;
    for (auto v : head) {
      if (b_[i++] != v) return false;
    }
    return true;
  }

 private:
  std::span<const std::uint8_t> b_;
};

std::string ToHex(std::span<const std::uint8_t> b, std::size_t limit = SIZE_MAX);
// Parses hex digits, blanks allowed between bytes; nothing on a bad digit or an odd count.
std::optional<Bytes> FromHex(const std::string& text);

}  // namespace velto::sim
