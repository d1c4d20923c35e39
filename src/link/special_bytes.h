#pragma once

// Finding the two bytes the framing treats specially (flag 0x7E and escape 0x7D) fast: sixteen
// bytes a step where the compiler offers SSE2 (every x86-64), eight with plain integer tricks
// elsewhere. Framing costs little more than the CRC this way.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velto::link::detail {

inline constexpr std::uint8_t kFlagByte = 0x7E;
inline constexpr std::uint8_t kEscapeByte = 0x7D;

// 0x7D and 0x7E are the two values with (b - 0x7D) <= 1.
inline bool IsSpecial(std::uint8_t b) {
  return static_cast<std::uint8_t>(b - kEscapeByte) <= 1;
}

// The length of the longest prefix of [p, p + n) without a flag or an escape byte.
inline std::size_t PlainRun(const std::uint8_t* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i flag = _mm_set1_epi8(static_cast<char>(kFlagByte));
  const __m128i escape = _mm_set1_epi8(static_cast<char>(kEscapeByte));
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const int mask =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, flag), _mm_cmpeq_epi8(v, escape)));
    if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
  }
#else
  constexpr std::uint64_t kOnes = 0x0101010101010101ull;
  constexpr std::uint64_t kHighs = 0x8080808080808080ull;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t a = w ^ (kOnes * kFlagByte);
    const std::uint64_t b = w ^ (kOnes * kEscapeByte);
    // Nonzero exactly when some byte of w is one of the two (the classic zero-byte test).
    if ((((a - kOnes) & ~a) | ((b - kOnes) & ~b)) & kHighs) break;
  }
#endif
  while (i < n && !IsSpecial(p[i])) ++i;
  return i;
}

}  // namespace velto::link::detail
