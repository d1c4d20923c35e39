#include "platform/devdir/simulator_process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/posix/child_process.h"
#endif

namespace velto::platform::devdir {

#ifdef _WIN32
bool SimulatorProcess::Start(const std::string&, int, std::string& error) {
  error = "the simulator runs on Linux only";
  return false;
}
void SimulatorProcess::Stop() {}
#else
namespace fs = std::filesystem;

namespace {

constexpr int kReadyTimeoutMs = 10000;

std::string FindSimulator() {
  if (const char* env = std::getenv("VELTO_SIM"); env && *env) return env;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (const fs::path& p : {self.parent_path() / "velto-sim",
                              self.parent_path().parent_path() / "sim" / "velto-sim"}) {
      if (::access(p.c_str(), X_OK) == 0) return p.string();
    }
  }
  return "velto-sim";  // from PATH
}

}  // namespace

bool SimulatorProcess::Start(const std::string& scenario, int routers, std::string& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velto-sim-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back(0);
  if (!::mkdtemp(buf.data())) {
    error = std::string("cannot make a device directory: ") + std::strerror(errno);
    return false;
  }
  dir_ = buf.data();

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error = std::string("cannot start the simulator: ") + std::strerror(errno);
    Stop();
    return false;
  }
  const std::string program = FindSimulator();
  // The simulator watches this process: should it end without stopping the simulator (killed),
  // the simulator ends too and removes the folder.
  std::vector<std::string> args = {program, "--device-dir", dir_, "--parent",
                                   std::to_string(::getpid())};
  if (routers > 1) {
    args.push_back("--routers");
    args.push_back(std::to_string(routers));
  }
  if (!scenario.empty()) {
    args.push_back("--scenario");
    args.push_back(scenario);
  }
  platform::posix::ChildProcess child;
  std::string spawn_error;
  // A group of its own: a terminal's Ctrl-C is for this program, which decides what it means
  // (an update in the middle of a flash goes on); the router must not vanish underneath it.
  const bool started =
      child.Spawn(args, pipe_fds[1], spawn_error, platform::posix::ChildProcess::Group::kOwn);
  ::close(pipe_fds[1]);
  if (!started) {
    ::close(pipe_fds[0]);
    error = "cannot start the simulator " + program + ": " + spawn_error;
    Stop();
    return false;
  }
  pid_ = child.Release();
  // Wait for its "ready" line (or its end).
  std::string got;
  pollfd p{pipe_fds[0], POLLIN, 0};
  while (got.find('\n') == std::string::npos && ::poll(&p, 1, kReadyTimeoutMs) > 0) {
    char c[256];
    const ssize_t n = ::read(pipe_fds[0], c, sizeof c);
    if (n <= 0) break;
    got.append(c, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  if (got.rfind("ready", 0) != 0) {
    error = "the simulator " + program + " did not start";
    Stop();
    return false;
  }
  return true;
}

void SimulatorProcess::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
}
#endif

}  // namespace velto::platform::devdir
