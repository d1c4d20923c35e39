#pragma once

// How one router's update ended, as a value: front ends choose their words, exit codes and
// advice from it, never from a sentence.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "engine/failure.h"

namespace velto::update {

enum class Result {
  kUpdated,   // flashed, and its calibration is back
  kRepaired,  // an unfinished update of it was finished from the calibration saved for it
  kNoFit,     // the package does not fit the router; nothing was written
  kFailed,    // the update or the repair failed (whether the router was touched: `touched`)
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
