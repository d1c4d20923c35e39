#pragma once

// The raw byte rate of a pseudo-terminal pair on this machine: the ceiling any transfer over a
// simulated router's line can reach, measured beside it in the same run.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace velto::bench {

// MiB/s of `total` bytes written in 128 KiB + 4 pieces, both ends non-blocking and polled.
inline double RawPtyRate(std::size_t total) {
  constexpr std::size_t kBlock = 131072;
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 0;
  termios tio{};
  ::tcgetattr(slave, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave, TCSANOW, &tio);
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);
  const std::vector<std::uint8_t> data(kBlock + 4, 0x5A);
  const std::size_t expected = total / kBlock * (kBlock + 4);
  const auto t0 = std::chrono::steady_clock::now();
  std::thread reader([&] {
    std::vector<std::uint8_t> buf(1 << 16);
    std::size_t got = 0;
    while (got < expected) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      for (ssize_t n; (n = ::read(master, buf.data(), buf.size())) > 0;)
        got += static_cast<std::size_t>(n);
    }
  });
  for (std::size_t sent = 0; sent < total; sent += kBlock) {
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
  reader.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::close(master);
  ::close(slave);
  return static_cast<double>(total) / s / (1 << 20);
}

}  // namespace velto::bench
