#pragma once

// What failed and why, as a value the caller of an engine operation can hold, show or test,
// besides the notifications the steps send while they run. Front ends choose exit codes and
// advice from the cause; the sentence is for people.

#include <string>

namespace velto::engine {

// Why a step failed, from a small closed set.
enum class Cause {
  kGone,      // the router left USB (unplugged, or re-enumerated) and was not found again
  kTimeout,   // the router did not answer, or not in time
  kGarbled,   // its answer could not be read (framing, checksum, length)
  kRefused,   // it answered with a refusal: an error reply, a NAK, a status it reported
  kStopped,   // the user stopped the run
  kPackage,   // the package lacks a file the step needs, or holds one it cannot use
  kNoFit,     // the package does not fit the router (its version key)
  kIdentity,  // the calibration is not this router's, or the router cannot say who it is
  kStorage,   // a file on the PC could not be read or written (backup, saved copy, archive)
  kState,     // the router is not in the state the step needs (mode, partition table)
  kInternal,  // a request the engine cannot run (no such channel, a path too long)
};

// A stable word for the cause, for JSON and logs.
const char* CauseName(Cause cause);

struct Failure {
  Cause cause = Cause::kInternal;
  // The hint key of the step that failed (e.g. "ID_ERROR_BACKUPNV"); empty for a step that has
  // no key of its own.
  std::string key;
  // Why, in a plain English sentence: the engine's own refusal, or the link's reason the step
  // quoted.
  std::string sentence;

  friend bool operator==(const Failure&, const Failure&) = default;
};

// How a failing step shows itself while it runs; the recorded Failure is the same whichever.
enum class FailNotice {
  kKey,         // the key's own text, as a hint (ID_HINT_) or a trace (ID_ERROR_)
  kKeyedTrace,  // the sentence as a trace that names the key
  kKeyedHint,   // the key's own text as a hint that names the key
  kTrace,       // the sentence as a plain trace
  kHint,        // the sentence as a plain hint
};

}  // namespace velto::engine
