#pragma once

// What a failed update tells its user: where the router's calibration is kept, and the command
// that finishes the update, in the user's own words, ready to copy.

#include <filesystem>
#include <string>
#include <vector>

#include "app/cli.h"
#include "update/outcome.h"

namespace velto::app {

struct FailedRouter {
  const update::Outcome& outcome;
  std::string location;              // where it is plugged in (empty: not known)
  std::filesystem::path saved_copy;  // its saved copy for the next run (empty: none)
  std::filesystem::path archived;    // where this run archived its backup (empty: nowhere)
  std::string package;               // the update's own --package (empty: none given)
};

// The command that runs `command` (repair, restore) with the calibration folder `from` on the
// router at `location` (empty: as the options typed reach it), with the package `package` (empty:
// none named), in the user's own words.
std::string CommandFrom(const GlobalOptions& global, const std::string& location,
                        const std::string& package, const char* command,
                        const std::filesystem::path& from);

// For a router left waiting in its download mode with no copy saved here for it: the
// calibrations waiting for a repair that could be its, each with the command that repairs it
// from it, or (one or none) how to find its own in the archive.
std::string DownloadModeAdvice(const GlobalOptions& global, const std::string& location,
                               const std::string& package,
                               const std::vector<update::RepairCandidate>& waiting);

// The advice lines (joined by newlines) for a router whose update failed.
std::string FinishAdvice(const GlobalOptions& global, const FailedRouter& router);

}  // namespace velto::app
