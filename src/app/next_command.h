#pragma once

// The command a user types to go on from where a run ended, as text to copy: the words as typed
// (less the flags that no longer apply), quoted as the shell of the platform reads them.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace velto::app {

// One word as the platform's shell takes it back unchanged: as it is when it holds nothing the
// shell reads, else quoted (single quotes on POSIX, double quotes on Windows).
std::string QuoteWord(const std::string& word);

// The words as one line, each quoted where needed.
std::string CommandText(const std::vector<std::string>& words);

// `words` without the flags in `drop` (flags that take no value).
std::vector<std::string> WithoutFlags(std::vector<std::string> words,
                                      std::initializer_list<std::string_view> drop);

}  // namespace velto::app
