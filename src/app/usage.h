#pragma once

// The command line's help and usage errors: the exit statuses in the help, `velto help
// [COMMAND]`, and a usage error told as every other error is ("velto: ..." on standard error,
// the nearest command for a mistyped one, a result line with --json).

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

namespace velto::app {

// The help's footer: what each exit status means.
std::string ExitStatusHelp();
// What --port takes on this system, and the check that says so when it is given something else.
std::string PortOptionHelp();
std::function<std::string(const std::string&)> PortOptionCheck();

// The command most like `typed` among `commands` (edit distance at most 2, or a prefix of one);
// empty when none is near.
std::string NearestCommand(const std::string& typed, const std::vector<std::string>& commands);

// Tells a parse error and returns its exit status (64).
int ReportUsageError(const CLI::App& app, int argc, char** argv, const CLI::ParseError& error);
// Prints the help of velto or of the command `words` names; 0, or 64 for an unknown command.
int PrintHelpOf(const CLI::App& app, const std::vector<std::string>& words);
// The chosen command's words ("info", "nv read").
std::string CommandName(const CLI::App& app);

}  // namespace velto::app
