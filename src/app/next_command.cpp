/*
 * Turns a list of words back into a command line that the platform's shell reads back unchanged.
 * QuoteWord leaves a word bare when it holds only ASCII letters, digits, bytes above 0x7F or a
 * small set of punctuation, and quotes it otherwise. CommandText joins the quoted words with
 * spaces. WithoutFlags drops the listed flags but never the first word.
 */
#include "app/next_command.h"

#include <algorithm>

namespace velto::app {

std::string QuoteWord(const std::string& word) {
#ifdef _WIN32
  constexpr std::string_view kPlain = "-_./\\:=+,@%";
#else
  constexpr std::string_view kPlain = "-_./:=+,@%";
#endif
  // An empty word is never plain, so it becomes "" or '' and still reaches the program as an
  // argument.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
           u >= 0x80 || kPlain.find(c) != std::string_view::npos;
  });
  if (plain) return word;
#ifdef _WIN32
  // cmd.exe and the C runtime's argument parser: backslashes are literal except before a quote.
  std::string out = "\"";
  // A run of backslashes is counted and written only once the next character is known. For
  // example, a\"b becomes "a\\\"b".
  std::size_t backslashes = 0;
  for (const char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
#else
  std::string out = "'";
  for (const char c : word) {
    if (c == '\'') {
      // Inside single quotes nothing is special, so a quote closes the string, adds an escaped
      // quote and reopens. For example, it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
#endif
}

std::string CommandText(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) {
    if (!text.empty()) text += ' ';
    text += QuoteWord(word);
  }
  return text;
}

std::vector<std::string> WithoutFlags(std::vector<std::string> words,
                                      std::initializer_list<std::string_view> drop) {
  // Removal starts at the second word, so the program's name is never dropped, and an empty list
  // stays empty.
  words.erase(std::remove_if(words.begin() + (words.empty() ? 0 : 1), words.end(),
                             [&](const std::string& word) {
                               return std::find(drop.begin(), drop.end(), word) != drop.end();
                             }),
              words.end());
  return words;
}

}  // namespace velto::app
