#pragma once

// Version replies as a router builds them, for the codec and the command tests.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velto::testing {

inline std::vector<std::uint8_t> Text(const std::string& s) {
  return {s.begin(), s.end()};
}

// A version reply: the code, then each text padded with zeros to `width`, optionally followed by
// a zero separator, then the 12-byte and 9-byte trailers.
inline std::vector<std::uint8_t> VersionReply(int count, std::size_t width, bool separated) {
  std::vector<std::uint8_t> reply = {0x39};
  for (int i = 1; i <= count; ++i) {
    std::string text = "VERSION-" + std::to_string(i) + "-";
    text.resize(width, static_cast<char>('a' + i));
    const std::vector<std::uint8_t> field = Text(text);
    reply.insert(reply.end(), field.begin(), field.end());
    if (separated) reply.push_back(0);
  }
  reply.insert(reply.end(), 21, 0x20);
  return reply;
}

inline std::string Expected(int slot, std::size_t width) {
  std::string text = "VERSION-" + std::to_string(slot) + "-";
  text.resize(width, static_cast<char>('a' + slot));
  return text;
}

}  // namespace velto::testing
