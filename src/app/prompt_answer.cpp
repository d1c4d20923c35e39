#include "app/prompt_answer.h"

#include <string>

#ifdef _WIN32
#include <iostream>
#else
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace velto::app {

namespace {

Answer Judge(const std::string& line) {
  return line == "y" || line == "Y" || line == "yes" ? Answer::kYes : Answer::kNo;
}

}  // namespace

Answer ReadAnswer(const std::atomic<bool>& stop) {
  std::string line;
#ifdef _WIN32
  // The console ends the read itself on Ctrl-C (the line reads as ended).
  const bool read = static_cast<bool>(std::getline(std::cin, line));
  if (stop) return Answer::kStopped;
  return read ? Judge(line) : Answer::kNo;
#else
  // A byte at a time from the descriptor itself, between looks at the stop flag: a buffered
  // stream would hold the wait past a signal.
  for (;;) {
    if (stop) return Answer::kStopped;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, 100);
    if (ready < 0 && errno != EINTR) return Answer::kNo;
    if (ready <= 0) continue;
    char c = 0;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return stop ? Answer::kStopped : Answer::kNo;  // the input ended
    if (c == '\n') return Judge(line);
    if (line.size() < 64) line += c;
  }
#endif
}

}  // namespace velto::app
