#pragma once

// Starts programs: the package's driver installers and storage-mode switch, and on Linux the
// system's own tools that stand in for them. Windows starts them through the shell; Linux with
// posix_spawn; a device directory runs its programs/<name> in their place.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velto::platform {

class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;
  // Starts the program and returns at once. A bare name is looked up on the PATH. False, with the
  // reason in `error`, when the program cannot be started.
  virtual bool Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                     std::string& error) = 0;
  // Starts the program and waits for its end, without a time limit; its exit status goes into
  // `exit_code`. False when it cannot be started.
  virtual bool RunAndWait(const std::filesystem::path& program,
                          const std::vector<std::string>& args, int& exit_code,
                          std::string& error) = 0;
};

// Tells a program that is missing from one that failed to start for another reason.
inline constexpr const char* kProgramNotFound = "program not found";

// The system's own way of starting programs.
std::unique_ptr<ProgramLauncher> MakeSystemLauncher();

}  // namespace velto::platform
