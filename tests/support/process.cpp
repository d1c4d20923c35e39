#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

extern char** environ;

namespace velto::testing {
namespace {

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  int read_end() const { return fds_[0]; }
  int write_end() const { return fds_[1]; }
  void CloseRead() {
    if (fds_[0] >= 0) ::close(fds_[0]);
    fds_[0] = -1;
  }
  void CloseWrite() {
    if (fds_[1] >= 0) ::close(fds_[1]);
    fds_[1] = -1;
  }

 private:
  int fds_[2];
};

std::vector<std::string> Environment(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  // The given settings replace inherited ones of the same name: the first match is what a
  // program's getenv finds.
  const auto overridden = [&env](const std::string& entry) {
    const std::string name = entry.substr(0, entry.find('=') + 1);
    return std::any_of(env.begin(), env.end(),
                       [&name](const std::string& e) { return e.rfind(name, 0) == 0; });
  };
  for (char** e = environ; *e != nullptr; ++e) {
    if (!overridden(*e)) out.emplace_back(*e);
  }
  out.insert(out.end(), env.begin(), env.end());
  return out;
}

int MsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

RunningProcess::RunningProcess(const std::vector<std::string>& argv,
                               const std::vector<std::string>& env, Group group, Input input)
    : own_group_(group == Group::kOwn) {
  Pipe out;
  Pipe err;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  std::string terminal_name;
  if (input == Input::kTerminal) {
    terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal_ >= 0 && ::grantpt(terminal_) == 0 && ::unlockpt(terminal_) == 0) {
      terminal_name = ::ptsname(terminal_);
      posix_spawn_file_actions_addopen(&actions, 0, terminal_name.c_str(), O_RDWR | O_NOCTTY, 0);
    }
  }
  posix_spawn_file_actions_adddup2(&actions, out.write_end(), 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end(), 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> env_strings = Environment(env);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (own_group_) {
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  }
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  out.CloseWrite();
  err.CloseWrite();
  if (rc != 0) return;
  pid_ = pid;
  out_ = ::fcntl(out.read_end(), F_DUPFD_CLOEXEC, 0);
  err_ = ::fcntl(err.read_end(), F_DUPFD_CLOEXEC, 0);
}

RunningProcess::~RunningProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
  if (terminal_ >= 0) ::close(terminal_);
}

bool RunningProcess::Type(const std::string& text) {
  return terminal_ >= 0 &&
         ::write(terminal_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool RunningProcess::Pump(int timeout_ms) {
  pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
  if (out_ < 0 && err_ < 0) return false;
  if (::poll(fds, 2, timeout_ms) <= 0) return false;
  int* ends[2] = {&out_, &err_};
  std::string* sinks[2] = {&out_text_, &err_text_};
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP)) == 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
    if (n > 0) {
      sinks[i]->append(buf, static_cast<std::size_t>(n));
    } else {
      ::close(*ends[i]);
      *ends[i] = -1;
    }
  }
  return true;
}

std::optional<std::string> RunningProcess::NextLine(int timeout_ms) {
  return NextLineOf(out_text_, out_, timeout_ms);
}

std::optional<std::string> RunningProcess::NextErrorLine(int timeout_ms) {
  return NextLineOf(err_text_, err_, timeout_ms);
}

std::optional<std::string> RunningProcess::NextLineOf(std::string& text, const int& end,
                                                      int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    const auto nl = text.find('\n');
    if (nl != std::string::npos) {
      std::string line = text.substr(0, nl);
      text.erase(0, nl + 1);
      return line;
    }
    if (end < 0 || MsLeft(deadline) == 0) return std::nullopt;
    Pump(MsLeft(deadline));
  }
}

bool RunningProcess::WaitForError(const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (err_text_.find(text) == std::string::npos) {
    if ((out_ < 0 && err_ < 0) || MsLeft(deadline) == 0) return false;
    Pump(MsLeft(deadline));
  }
  return true;
}

void RunningProcess::Signal(int signal_number) {
  if (pid_ > 0) ::kill(pid_, signal_number);
}

void RunningProcess::SignalGroup(int signal_number) {
  if (pid_ > 0 && own_group_) ::kill(-pid_, signal_number);
}

ProcessResult RunningProcess::Wait(int timeout_ms) {
  ProcessResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (out_ >= 0 || err_ >= 0) {
    if (MsLeft(deadline) == 0) {
      Signal(SIGKILL);
      break;
    }
    Pump(MsLeft(deadline));
  }
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  result.out = std::move(out_text_);
  result.err = std::move(err_text_);
  return result;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         int timeout_ms) {
  RunningProcess process(argv, env);
  return process.Wait(timeout_ms);
}

}  // namespace velto::testing
