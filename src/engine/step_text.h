#pragma once

// The printf-style texts the engine steps trace ("BeforeDownload: %d FuncEnableDLMode:%s"), kept
// with their formats so that the lines of a log can be searched for by the texts people quote.

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace velto::engine {

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
inline std::string
StepText(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (needed > 0) {
    std::vector<char> buffer(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    out.assign(buffer.data(), static_cast<std::size_t>(needed));
  }
  va_end(args);
  return out;
}

}  // namespace velto::engine
