/*
 * Gives the router a serial port as the master side of a pseudo-terminal. Open creates it, sets
 * the slave to raw at 115200 and makes the master non-blocking, so Read returns at once with 0
 * when nothing is waiting. Write keeps retrying short writes, polling briefly, until everything is
 * written or the timeout passes.
 */
#include "sim/pty_port.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace velto::sim {

std::unique_ptr<PtyPort> PtyPort::Open(std::string& error) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // A failure at any of the three steps closes the master, if it was opened, and reports errno.
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    error = std::string("cannot create a pseudo-terminal: ") + std::strerror(errno);
    if (master >= 0) ::close(master);
    return nullptr;
  }
  char name[128];
  // ptsname_r fills the caller's buffer; the slave path is kept for hosts to open.
  if (::ptsname_r(master, name, sizeof name) != 0) {
    error = "cannot name the pseudo-terminal";
    ::close(master);
    return nullptr;
  }
  // Raw from the start: no echo and no line editing, even before the host configures it, so
  // a boot ROM that speaks first is not echoed back to itself.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The slave is opened only to set its attributes. If that fails, the port is still returned with
  // the default settings.
  if (slave >= 0) {
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
      ::cfmakeraw(&tio);
      ::cfsetispeed(&tio, B115200);
      ::cfsetospeed(&tio, B115200);
      ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::close(slave);
  }
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  return std::unique_ptr<PtyPort>(new PtyPort(master, name));
}

PtyPort::~PtyPort() {
  if (master_ >= 0) ::close(master_);
}

std::size_t PtyPort::Read(std::span<std::uint8_t> buf) {
  const ssize_t n = ::read(master_, buf.data(), buf.size());
  return n > 0 ? static_cast<std::size_t>(n) : 0;  // EIO while no host holds the port
}

std::size_t PtyPort::Write(std::span<const std::uint8_t> data, int timeout_ms) {
  using clock = std::chrono::steady_clock;
  // A single deadline covers the whole write, however many partial writes it takes.
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(master_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // EAGAIN, EINTR or a zero return mean wait and retry; any other error stops the loop with what
    // was written so far.
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    // Each wait lasts at most 20 ms, so the deadline is checked often. A host that never reads
    // makes the default call give up after about 2 s and return a short count.
    if (left <= 0) break;
    pollfd p{master_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left < 20 ? left : 20));
  }
  return done;
}

}  // namespace velto::sim
