/*
 * Turns a failed parse or a help request into velto's own messages on standard error.
 * ReportUsageError finds the first command word by skipping options and the values of those in
 * kValueOptions. When that word is no known subcommand, it suggests the nearest one through
 * NearestCommand, which counts a prefix match as distance 1 and otherwise uses the edit distance
 * from Distance. PrintHelpOf walks the subcommand tree one word at a time and gives the same
 * suggestion when a word is unknown. CommandName follows the chosen subcommands down to give the
 * words of the command that ran.
 */
#include "app/usage.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <string_view>

#include "app/cli.h"

namespace velto::app {
namespace {

// The global options that take a value: the word after them is not a command.
constexpr std::string_view kValueOptions[] = {"--port",         "--device",     "--device-dir",
                                              "--sim-scenario", "--channel",    "--spc",
                                              "--package",      "--link-timing"};

// Edit distance kept in one row: before pass i, row[j] is the distance between the first i-1 chars
// of a and the first j of b, and diagonal carries the old row[j-1]. Example: "ifno" against "info"
// gives 2, one substitution for each swapped letter.
std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // The three choices are deleting from a, inserting into a, and substituting (free when the
      // chars match).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  // The filter that accepts everything lists every subcommand; CommandName's call without a filter
  // gets only the ones chosen on the command line.
  for (const auto* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  return names;
}

// The first word of the command line that is neither an option nor an option's value.
std::string FirstCommandWord(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    // Example: "velto --port 3 info" skips "--port" and its value "3", then returns "info". An
    // empty argument also stops the scan and gives an empty word, which callers treat as no
    // command.
    if (word.empty() || word[0] != '-') return std::string(word);
    const bool takes_value = std::find(std::begin(kValueOptions), std::end(kValueOptions), word) !=
                             std::end(kValueOptions);
    // "--port=3" is a single word, so nothing after it is skipped.
    if (takes_value) ++i;
  }
  return {};
}

bool WantsJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The raw arguments are read here because this runs after a parse error; only the exact word
    // "--json" counts.
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

}  // namespace

std::string ExitStatusHelp() {
  return "Exit status: 0 done; 1 the package does not fit the router; 2 failed; 3 declined at "
         "the prompt; 64 usage error; 66 a named folder or file does not exist; 69 no router "
         "found; 75 the router is in use by another velto command; 130 interrupted.\n"
         "velto help COMMAND shows a command's options; man velto tells more.";
}

std::string PortOptionHelp() {
#ifdef _WIN32
  return "The router's serial port: N for COMN";
#else
  return "The router's serial port: N for /dev/ttyUSB<N> (other devices: --device PATH)";
#endif
}

std::function<std::string(const std::string&)> PortOptionCheck() {
  return [](const std::string& value) -> std::string {
    // An empty returned string means the value is accepted. Example: "3" and "123456" pass, while
    // "COM3", "" and "1234567" fail.
    const bool digits = !value.empty() && value.size() <= 6 &&
                        value.find_first_not_of("0123456789") == std::string::npos;
    if (digits) return {};
#ifdef _WIN32
    return "takes the number N of COMN";
#else
    return "takes the number N of /dev/ttyUSB<N>; name a device path with --device";
#endif
  };
}

std::string NearestCommand(const std::string& typed, const std::vector<std::string>& commands) {
  std::string best;
  // Starting at 3 means only distances of 0 to 2 win. Because the comparison is strict, a tie
  // keeps the earlier command.
  std::size_t best_distance = 3;
  for (const auto& c : commands) {
    // A typed prefix of at least two chars counts as 1. Example: "in" for "info" gives 1, while
    // Distance would give 2. A single "i" falls back to Distance, which gives 3 against "info" and
    // is refused.
    const std::size_t d = typed.size() >= 2 && c.rfind(typed, 0) == 0 ? 1 : Distance(typed, c);
    if (d < best_distance) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

int ReportUsageError(const CLI::App& app, int argc, char** argv, const CLI::ParseError& error) {
  const std::vector<std::string> names = CommandNames(app);
  const std::string word = FirstCommandWord(argc, argv);
  std::string what = error.what();
  std::string advice = "velto help shows the commands and their options";
  // An unknown word replaces the parser's own message, so the user sees the word they typed.
  if (!word.empty() && std::find(names.begin(), names.end(), word) == names.end()) {
    what = "unknown command '" + word + "'";
    const std::string nearest = NearestCommand(word, names);
    if (!nearest.empty()) advice = "did you mean 'velto " + nearest + "'?";
  } else if (word.empty() && error.get_name() == "RequiredError") {
    what = "a command is required";
  }
  std::cerr << "velto: " << what << '\n' << "velto: " << advice << '\n';
  // The result line carries the word, which may be empty, so a JSON reader also gets the usage
  // status.
  if (WantsJson(argc, argv)) PrintResultLine(word, kExitUsage, what);
  return kExitUsage;
}

int PrintHelpOf(const CLI::App& app, const std::vector<std::string>& words) {
  const CLI::App* target = &app;
  for (const auto& word : words) {
    const CLI::App* next = nullptr;
    for (const auto* sub : target->get_subcommands([](const CLI::App*) { return true; })) {
      if (sub->get_name() == word) next = sub;
    }
    if (next == nullptr) {
      std::cerr << "velto: no command '" << word << "'\n";
      // Suggestions come from the level where the walk stopped. Example: "help nv raed" suggests
      // among nv's subcommands.
      const std::string nearest = NearestCommand(word, CommandNames(*target));
      if (!nearest.empty()) std::cerr << "velto: did you mean '" << nearest << "'?\n";
      return kExitUsage;
    }
    target = next;
  }
  // With no words, target is still the top-level app, so velto's own help is printed.
  std::cout << target->help();
  return kExitOk;
}

std::string CommandName(const CLI::App& app) {
  std::string name;
  const CLI::App* at = &app;
  for (;;) {
    // At each level only the first chosen subcommand is followed. Example: "nv read" gives the
    // name "nv read".
    const auto chosen = at->get_subcommands();
    if (chosen.empty()) break;
    at = chosen.front();
    if (!name.empty()) name += ' ';
    name += at->get_name();
  }
  return name;
}

}  // namespace velto::app
