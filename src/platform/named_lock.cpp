/*
 * Turns a lock file's raw bytes into a short printable note that names whoever holds the lock.
 */
#include "platform/named_lock.h"

namespace velto::platform {

std::string ReadableLockNote(const std::string& bytes) {
  constexpr std::size_t kLongest = 120;
  std::string note;
  for (char c : bytes) {
    if (c == '\n' || c == '\r' || note.size() == kLongest) break;
    const auto u = static_cast<unsigned char>(c);
    // Control characters and DEL become '?'. Reading stops at the first line break or at 120
    // characters, and an empty result gets the fixed phrase.
    note += u >= 0x20 && u != 0x7f ? c : '?';
  }
  return note.empty() ? std::string("another velto process") : note;
}

}  // namespace velto::platform
