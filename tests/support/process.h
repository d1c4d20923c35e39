#pragma once

// Runs a program of ours, to its end or while a test reads its output line by line, and collects
// what it printed.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace velto::testing {

struct ProcessResult {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// Runs argv[0] with the arguments and environment additions, waits for it and returns its exit
// status and output. The child is killed if it runs longer than timeout_ms.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {}, int timeout_ms = 60000);

// A program of ours left running while the test reads it and sends it signals as a user's keys
// would. The environment additions replace inherited settings of the same name. It is killed
// and reaped at the latest when this object ends.
class RunningProcess {
 public:
  // Whether it runs in this test's process group or leads one of its own, as a program started
  // from a shell's prompt does (a terminal's Ctrl-C then goes to that group).
  enum class Group { kShared, kOwn };

  // Its standard input: the test's own, or a terminal of its own that the test types into (a
  // pseudo-terminal, closed when this object ends).
  enum class Input { kInherited, kTerminal };

  explicit RunningProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& env = {}, Group group = Group::kShared,
                          Input input = Input::kInherited);
  ~RunningProcess();
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // The next line of its standard output (without the newline); nothing after timeout_ms or once
  // the output has ended.
  std::optional<std::string> NextLine(int timeout_ms = 10000);
  // The same for its standard error.
  std::optional<std::string> NextErrorLine(int timeout_ms = 10000);
  // Waits until its standard error holds `text` (what Wait() returns keeps all of it); false
  // after timeout_ms or once the output has ended without it.
  bool WaitForError(const std::string& text, int timeout_ms = 60000);
  void Signal(int signal_number);
  // To its whole process group (only with Group::kOwn), as a terminal's Ctrl-C is sent.
  void SignalGroup(int signal_number);
  pid_t pid() const { return pid_; }
  // Types `text` into its terminal (Input::kTerminal); false when it cannot.
  bool Type(const std::string& text);
  // Waits for its end, killing it after timeout_ms: the exit status, the output not yet taken by
  // NextLine and all of its standard error.
  ProcessResult Wait(int timeout_ms = 60000);

 private:
  // Reads what has arrived within timeout_ms; false once both outputs have ended or the time is up.
  bool Pump(int timeout_ms);
  std::optional<std::string> NextLineOf(std::string& text, const int& end, int timeout_ms);

  bool own_group_ = false;
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  int terminal_ = -1;  // the pseudo-terminal's master end (Input::kTerminal)
  std::string out_text_;
  std::string err_text_;
};

}  // namespace velto::testing
