#pragma once

// Ctrl-C while a command that looks for routers or updates them runs: the signal only sets a
// flag, and the command's own thread decides what it means at that moment (stop at once while
// nothing was touched, finish a router that is being flashed).

#include <atomic>
#include <csignal>
#include <initializer_list>
#include <vector>

namespace velto::app {

// Every way a run is asked to end but SIGKILL: Ctrl-C, a service manager or `timeout` (SIGTERM),
// a closed terminal or a dropped SSH session (SIGHUP, where the system has it).
#ifdef SIGHUP
inline constexpr std::initializer_list<int> kStopSignals = {SIGINT, SIGTERM, SIGHUP};
#else
inline constexpr std::initializer_list<int> kStopSignals = {SIGINT, SIGTERM};
#endif

class InterruptGuard {
 public:
  // Catches these signals (Ctrl-C's by default) from now until this ends; the flag starts
  // cleared.
  explicit InterruptGuard(std::initializer_list<int> signals = {SIGINT});
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

  // Set by each Ctrl-C; the command clears it once it has answered one.
  std::atomic<bool>& flag();

 private:
  struct Previous {
    int signal;
    void (*handler)(int);
  };
  std::vector<Previous> previous_;
};

}  // namespace velto::app
