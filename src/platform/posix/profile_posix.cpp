/*
 * Reads one key from an INI-style hint file. ReadProfileString loads the file under a size bound,
 * ReadProfileText turns it into UTF-8, and FindIniValue walks that text line by line. Any failure
 * along the way gives back the caller's fallback instead of an error: a missing file, an oversized
 * one, or text that will not decode.
 */
#include <filesystem>
#include <vector>

#include "platform/bounded_file.h"
#include "platform/codepage.h"
#include "platform/posix/ini_reader.h"
#include "platform/profile.h"

namespace velto::platform {
namespace {

// Hint-text files are small; anything larger is not one.
constexpr std::size_t kMaxProfileBytes = 4u << 20;

// Strips only space, tab, CR and LF from both ends, so a line from a CRLF file loses its CR here
// before it is looked at.
std::string_view TrimBlank(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The folding is ASCII only: bytes outside A to Z, including those of UTF-8 sequences, must
    // match exactly.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The file as UTF-8: a UTF-16LE file (with its mark) and, on a non-UTF-8 system, 8-bit text are
// converted; a UTF-8 mark is dropped.
std::optional<std::string> ReadProfileText(const std::string& path) {
  std::vector<std::uint8_t> raw;
  std::string error;
  // A file larger than kMaxProfileBytes, or one that cannot be read, gives nullopt, which
  // ReadProfileString turns into its fallback.
  if (!ReadBoundedFile(std::filesystem::path(std::u8string(path.begin(), path.end())),
                       kMaxProfileBytes, FinalLink::kFollow, raw, error)) {
    return std::nullopt;
  }
  const std::string bytes(raw.begin(), raw.end());
  const auto as_bytes = [](std::string_view s) {
    return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  if (bytes.starts_with("\xFF\xFE")) {
    auto text = DecodeCodePage(1200, as_bytes(std::string_view(bytes).substr(2)));
    if (!text) return std::nullopt;
    return EncodeCodePage(kCodePageUtf8, *text);
  }
  // A file with a UTF-8 mark only has the mark dropped; the rest is returned without any decoding
  // check.
  if (bytes.starts_with("\xEF\xBB\xBF")) return bytes.substr(3);
  const unsigned ansi = SystemAnsiCodePage();
  // On a UTF-8 system the bytes pass through as they are, without being checked.
  if (ansi != kCodePageUtf8) {
    auto text = DecodeCodePage(ansi, as_bytes(bytes));
    if (!text) return std::nullopt;
    return EncodeCodePage(kCodePageUtf8, *text);
  }
  return bytes;
}

}  // namespace

std::optional<std::string> FindIniValue(std::string_view text, std::string_view section,
                                        std::string_view key) {
  bool in_section = false;
  bool seen_section = false;
  std::size_t pos = 0;
  // The test uses <= so that a last line with no newline is still read. For "a=1" the only pass
  // ends with pos at 4, past the size of 3, and the loop stops.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = TrimBlank(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      // A header without ']' takes the rest of the line as its name, so "[Port" names Port.
      const std::string_view name =
          TrimBlank(line.substr(1, close == std::string_view::npos ? line.size() - 1 : close - 1));
      // For example, with "[Port]", then "a=1", then "[Other]", the search for b stops at
      // "[Other]" and never reads the lines after it.
      if (in_section) return std::nullopt;  // only the first section of the name counts
      in_section = !seen_section && EqualsIgnoringCase(name, section);
      seen_section = seen_section || in_section;
      continue;
    }
    if (!in_section) continue;
    const std::size_t equals = line.find('=');
    // A line without '=' inside the section is ignored; it does not end the section.
    if (equals == std::string_view::npos) continue;
    if (!EqualsIgnoringCase(TrimBlank(line.substr(0, equals)), key)) continue;
    std::string_view value = TrimBlank(line.substr(equals + 1));
    // Only one matching pair of quotes is taken off. "\"COM3\"" becomes COM3, while "\"COM3'"
    // stays as written. Blanks inside the quotes are kept because trimming came first.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::nullopt;
}

std::string ReadProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback) {
  // An empty path or key gives the fallback without touching the file.
  if (path.empty() || key.empty()) return std::string(fallback);
  const auto text = ReadProfileText(path);
  if (!text) return std::string(fallback);
  // A key that is present with an empty value returns the empty string, not the fallback.
  return FindIniValue(*text, section, key).value_or(std::string(fallback));
}

}  // namespace velto::platform
