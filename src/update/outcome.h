#pragma once

// How one router's update ended, as a value: front ends choose their words, exit codes and
// advice from it, never from a sentence.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/failure.h"

namespace velto::update {

enum class Result {
  kUpdated,   // flashed, and its calibration is back
  kRepaired,  // an unfinished update of it was finished from the calibration saved for it
  kNoFit,     // the package does not fit the router; nothing was written
  kFailed,    // the update or the repair failed (whether the router was touched: `touched`)
};

// What finishes a failed update, for the front end's advice.
enum class NextStep {
  kRunAgain,         // the same update again (the router is repaired from what was kept)
  kChooseCopy,       // the router cannot say who it is and several copies could be its: a person
                     // names its copy (`candidates`)
  kRestoreArchived,  // the router has lost its calibration and nothing kept names it: an archived
                     // backup of it, chosen by a person, goes back
  kNone,             // no run of this package can (it does not fit, it lacks a file)
};

// A saved calibration that could be a router's when the router cannot say who it is.
struct RepairCandidate {
  std::string owner;             // who the calibration says it is of, in words
  std::filesystem::path folder;  // where it is kept (an archive entry where there is one)
};

struct Outcome {
  Result result = Result::kFailed;
  // Why, for every result but kUpdated and kRepaired.
  std::optional<engine::Failure> failure;
  // Whether anything was changed in the router (its modes, its flash or its calibration).
  bool touched = false;
  // Where this run archived the router's calibration backup (empty: nowhere).
  std::filesystem::path archived;
  // The version the router reported once the update succeeded (empty: not asked, or no answer).
  std::string version_after;
  // A router that cannot say who it is, refused because more than one saved calibration could
  // be its: each of them, for the user to choose from (the tool never does).
  std::vector<RepairCandidate> candidates;
  NextStep next = NextStep::kRunAgain;

  bool ok() const { return result == Result::kUpdated || result == Result::kRepaired; }
  // Stopped by the user before the router was touched.
  bool stopped() const { return failure && failure->cause == engine::Cause::kStopped && !touched; }
};

// The result code the dialog's notification carries: 0 success, 1 the package does not fit,
// -1 failure.
inline std::int32_t ResultCode(const Outcome& outcome) {
  if (outcome.ok()) return 0;
  return outcome.result == Result::kNoFit ? 1 : -1;
}

// A stable word for the result, for tables and JSON.
inline const char* ResultWord(Result result) {
  switch (result) {
    case Result::kUpdated:
      return "updated";
    case Result::kRepaired:
      return "repaired";
    case Result::kNoFit:
      return "package does not fit";
    case Result::kFailed:
      break;
  }
  return "failed";
}

}  // namespace velto::update
