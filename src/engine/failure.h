#pragma once

// What failed and why, as a value the caller of an engine operation can hold, show or test,
// besides the notifications the steps send while they run.

#include <string>

namespace velto::engine {

struct Failure {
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
