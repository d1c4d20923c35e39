#pragma once

// The user's answer to a [y/N] prompt, read so that a stop (Ctrl-C, a closed terminal) ends the
// wait at once instead of after the next line.

#include <atomic>

namespace velto::app {

enum class Answer { kYes, kNo, kStopped };

// Reads one line from standard input: "y", "Y" or "yes" is kYes; any other line, or the end of
// the input, kNo; `stop` set while waiting (a signal), kStopped.
Answer ReadAnswer(const std::atomic<bool>& stop);

}  // namespace velto::app
