#pragma once

// Runs a program of ours to its end and collects what it printed.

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

}  // namespace velto::testing
