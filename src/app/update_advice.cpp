#include "app/update_advice.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "app/next_command.h"
#include "platform/path_text.h"

namespace velto::app {

namespace {

using Words = std::vector<std::string>;

// The service programming code is never printed: the user puts it in where this stands (the
// tool refuses this text as a code, so a line pasted unchanged cannot send a wrong one).
constexpr const char* kSpcStandIn = "<your SPC>";

// The words as typed with the service programming code's value replaced by its stand-in.
Words WithoutSecrets(Words words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (words[i - 1] == "--spc") words[i] = kSpcStandIn;
    if (words[i].rfind("--spc=", 0) == 0) words[i] = std::string("--spc=") + kSpcStandIn;
  }
  return words;
}

void Add(Words& words, const char* flag, const std::string& value) {
  if (value.empty()) return;
  words.push_back(flag);
  words.push_back(value);
}

// The program and the options that reach this router again, for a command other than the one
// typed: the router by its place where it has one (its port number may change). Every global
// option that changes which router, package or link a command uses belongs here: a new one in
// main.cpp is added here too.
Words ProgramFor(const GlobalOptions& g, const std::string& location) {
  Words words = {g.typed.empty() ? std::string("velto") : g.typed.front()};
  if (g.json) words.push_back("--json");
  Add(words, "--device-dir", g.device_dir);
  if (!location.empty()) {
    Add(words, "--at", location);
  } else if (!g.at.empty()) {
    Add(words, "--at", g.at);
  } else if (g.port >= 0) {
    Add(words, "--port", std::to_string(g.port));
  } else {
    Add(words, "--device", g.device);
  }
  Add(words, "--package", g.package_dir);
  Add(words, "--spc", g.spc.empty() ? std::string() : std::string(kSpcStandIn));
  Add(words, "--link-timing", g.link_timing);
  return words;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

// How a person picks the router's calibration from the archive and what puts it back.
void ArchiveLines(const GlobalOptions& g, const std::string& location, const std::string& package,
                  const char* command, std::vector<std::string>& lines) {
  lines.push_back(
      "only a backup of this router that you pick can give its calibration back; "
      "list the archive with: " +
      CommandText({ProgramFor(g, "").front(), "backups"}));
  lines.push_back("put back the one of the IMEI on its label with: " +
                  CommandFrom(g, location, package, command, "FOLDER"));
}

// The calibrations that could be a router's that cannot say who it is, each with its command.
void ChoiceLines(const GlobalOptions& g, const std::string& location, const std::string& package,
                 const std::vector<update::RepairCandidate>& candidates,
                 std::vector<std::string>& lines) {
  lines.push_back(
      "a router waiting in its download mode cannot say who it is, and more than one saved "
      "calibration could be its: the IMEI on its label says which; run the line of that IMEI "
      "(the calibration is checked against the router once more before any of it is written)");
  for (const auto& c : candidates) {
    lines.push_back("  " + c.owner + ": " + CommandFrom(g, location, package, "repair", c.folder));
  }
}

}  // namespace

std::string CommandFrom(const GlobalOptions& g, const std::string& location,
                        const std::string& package, const char* command,
                        const std::filesystem::path& from) {
  Words words = ProgramFor(g, location);
  words.push_back(command);
  // Whoever answered for the update with --yes answered for its repair too: a script runs the
  // line as it stands, where a person is asked again.
  const bool yes = std::any_of(g.typed.begin(), g.typed.end(),
                               [](const std::string& w) { return w == "--yes" || w == "-y"; });
  if (yes && std::string_view(command) == "repair") words.push_back("--yes");
  Add(words, "--from", platform::PathText(from));
  Add(words, "--package", package);
  return CommandText(words);
}

std::string DownloadModeAdvice(const GlobalOptions& global, const std::string& location,
                               const std::string& package,
                               const std::vector<update::RepairCandidate>& waiting) {
  std::vector<std::string> lines;
  if (waiting.size() > 1) {
    ChoiceLines(global, location, package, waiting, lines);
  } else {
    ArchiveLines(global, location, package, "repair", lines);
  }
  return Joined(lines);
}

std::string FinishAdvice(const GlobalOptions& global, const FailedRouter& router) {
  std::vector<std::string> lines;
  if (!router.saved_copy.empty()) {
    lines.push_back("the calibration backup is kept in " + platform::PathText(router.saved_copy));
  }
  if (!router.archived.empty()) {
    lines.push_back("calibration backup archived in " + platform::PathText(router.archived));
  }
  // The update again as typed: --force no longer changes what it does.
  const std::string again = CommandText(WithoutSecrets(WithoutFlags(global.typed, {"--force"})));
  const update::Outcome& outcome = router.outcome;
  switch (outcome.next) {
    case update::NextStep::kRunAgain:
      lines.push_back(std::string(outcome.touched ? "to finish it" : "to try again") +
                      ", run: " + again);
      break;
    case update::NextStep::kChooseCopy:
      ChoiceLines(global, router.location, router.package, outcome.candidates, lines);
      break;
    case update::NextStep::kRestoreArchived:
      ArchiveLines(global, router.location, router.package, "restore", lines);
      lines.back() += ", then run: " + again;
      break;
    case update::NextStep::kNone:
      break;
  }
  return Joined(lines);
}

}  // namespace velto::app
