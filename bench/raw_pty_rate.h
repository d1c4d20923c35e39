#pragma once

// The raw byte rate of a pseudo-terminal pair on this machine: the ceiling any transfer over a
// simulated router's line can reach, measured beside it in the same run.
//
// The two ends live in two processes, as the tool and the simulator do. Two threads of one
// process are not a fair ceiling: on a loaded machine their rate swings between about 5 and
// 180 MiB/s from one run to the next, while two processes hold steady.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace velto::bench {

// Where the two ends of a line run. A real router has a processor of its own; a simulated one
// shares the machine's with the tool. Left to the scheduler, the ends now and then share one
// processor, and every rate over a pseudo-terminal swings by a third from run to run (about 145
// MiB/s apart, 95 together, on a two-processor machine), more often for a writer that waits for
// replies (a woken process is placed beside the one that woke it) than for a one-way stream. On a
// machine with two processors or more, `pinned` puts the tool's end on processor 0 and the
// router's on processor 1, for the reference and the writers alike.
class Placement {
 public:
  explicit Placement(bool pinned) : pinned_(pinned && ::sysconf(_SC_NPROCESSORS_ONLN) >= 2) {}
  bool pinned() const { return pinned_; }

  // Puts the calling thread on the tool's processor.
  void ToolSide() const { Pin(tool_); }
  // Runs `start` on the router's processor, so a process or thread it starts lives there.
  template <typename Start>
  auto RouterSide(Start&& start) const {
    Pin(router_);
    struct Back {
      const Placement& p;
      ~Back() { p.ToolSide(); }
    } back{*this};
    return start();
  }
  // After fork(), in the child: only a system call.
  void RouterSideInChild() const { Pin(router_); }

 private:
  static cpu_set_t Processor(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return set;
  }
  void Pin(const cpu_set_t& set) const {
    if (pinned_) ::sched_setaffinity(0, sizeof set, &set);
  }

  bool pinned_;
  cpu_set_t tool_ = Processor(0);
  cpu_set_t router_ = Processor(1);
};

// MiB/s of `total` bytes written in 128 KiB + 4 pieces. The writer is non-blocking and waits in
// poll() when the line is full, as the tool's port does (its writes have a deadline); the reader,
// a child process, polls and takes everything there is.
inline double RawPtyRate(std::size_t total, const Placement& placement) {
  constexpr std::size_t kBlock = 131072;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 0;
  termios tio{};
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);
  int done[2];
  if (::pipe(done) != 0) {
    ::close(master);
    ::close(slave);
    return 0;
  }
  const std::vector<std::uint8_t> data(kBlock + 4, 0x5A);
  std::vector<std::uint8_t> buf(1 << 16);
  const std::size_t expected = total / kBlock * (kBlock + 4);
  const auto t0 = std::chrono::steady_clock::now();
  placement.ToolSide();
  const pid_t reader = ::fork();
  if (reader == 0) {
    // Only system calls from here on: the parent may have threads.
    placement.RouterSideInChild();
    std::size_t got = 0;
    while (got < expected) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      for (ssize_t n; (n = ::read(master, buf.data(), buf.size())) > 0;)
        got += static_cast<std::size_t>(n);
    }
    const char all = 1;
    (void)!::write(done[1], &all, 1);
    ::_exit(0);
  }
  bool ok = reader > 0;
  for (std::size_t sent = 0; ok && sent < total; sent += kBlock) {
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    while (n > 0) {
      const ssize_t w = ::write(slave, p, n);
      if (w > 0) {
        p += w;
        n -= static_cast<std::size_t>(w);
      } else {
        pollfd q{slave, POLLOUT, 0};
        ::poll(&q, 1, 10);
      }
    }
  }
  char all = 0;
  ok = ok && ::read(done[0], &all, 1) == 1;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (reader > 0) ::waitpid(reader, nullptr, 0);
  ::close(done[0]);
  ::close(done[1]);
  ::close(master);
  ::close(slave);
  return ok ? static_cast<double>(total) / s / (1 << 20) : 0;
}

}  // namespace velto::bench
