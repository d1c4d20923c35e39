/*
 * Starts external programs through posix::ChildProcess, either detached or waited on. The pids of
 * detached children are kept in a list guarded by a mutex. Start, RunAndWait and the destructor
 * each reap any of those children that have ended before doing their own work.
 */
#include <sys/wait.h>

#include <mutex>
#include <vector>

#include "platform/posix/child_process.h"
#include "platform/program_launcher.h"

namespace velto::platform {
namespace {

// Programs started without waiting are reaped later, so none stays behind as a zombie while the
// tool runs.
class PosixLauncher final : public ProgramLauncher {
 public:
  ~PosixLauncher() override { Reap(); }

  bool Start(const std::filesystem::path& program, const std::vector<std::string>& args,
             std::string& error) override {
    Reap();
    posix::ChildProcess child;
    if (!child.Spawn(Argv(program, args), -1, error)) return false;
    std::lock_guard lock(mu_);
    // The pid from Release is what Reap later polls with waitpid.
    started_.push_back(child.Release());
    return true;
  }

  bool RunAndWait(const std::filesystem::path& program, const std::vector<std::string>& args,
                  int& exit_code, std::string& error) override {
    Reap();
    posix::ChildProcess child;
    if (!child.Spawn(Argv(program, args), -1, error)) return false;
    exit_code = child.Wait();
    return true;
  }

 private:
  static std::vector<std::string> Argv(const std::filesystem::path& program,
                                       const std::vector<std::string>& args) {
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  void Reap() {
    std::lock_guard lock(mu_);
    // waitpid gives the pid once the child has ended, or -1 if it cannot be waited on; both drop
    // the entry. Only 0, meaning the child is still running, keeps it.
    std::erase_if(started_, [](pid_t pid) {
      int status = 0;
      return ::waitpid(pid, &status, WNOHANG) != 0;
    });
  }

  std::mutex mu_;
  std::vector<pid_t> started_;
};

}  // namespace

std::unique_ptr<ProgramLauncher> MakeSystemLauncher() {
  return std::make_unique<PosixLauncher>();
}

}  // namespace velto::platform
