// Throughput of the checksummed block transfer into the simulator, against the raw byte rate of
// a pseudo-terminal pair on the same machine, measured in one run.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "link/crc16.h"
#include "link/hdlc.h"
#include "sim/router.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kTotal = 32u << 20;
constexpr std::size_t kBlock = 131072;

void MakeRaw(int fd) {
  termios tio{};
  ::tcgetattr(fd, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(fd, TCSANOW, &tio);
}

void WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
    } else {
      pollfd q{fd, POLLOUT, 0};
      ::poll(&q, 1, 10);
    }
  }
}

double RawRate() {
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return 0;
  MakeRaw(slave);
  Bytes data(kBlock + 4, 0x5A);
  const auto t0 = Clock::now();
  std::thread reader([&] {
    std::vector<std::uint8_t> buf(1 << 16);
    std::size_t got = 0;
    while (got < kTotal) {
      const ssize_t n = ::read(master, buf.data(), buf.size());
      if (n > 0) got += static_cast<std::size_t>(n);
    }
  });
  for (std::size_t sent = 0; sent < kTotal; sent += kBlock) WriteAll(slave, data.data(), kBlock);
  reader.join();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(master);
  ::close(slave);
  return kTotal / s / (1 << 20);
}

// Reads frames until one starting with `code` arrives (returns it) or a second passes.
Bytes WaitFrame(int fd, std::uint8_t code, Bytes& pending) {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (Clock::now() < deadline) {
    for (std::size_t end; (end = [&] {
                            for (std::size_t i = 1; i < pending.size(); ++i)
                              if (pending[i] == 0x7E) return i;
                            return std::size_t{0};
                          }()) != 0;) {
      Bytes frame;
      bool esc = false;
      for (std::size_t i = 0; i < end; ++i) {
        const std::uint8_t b = pending[i];
        if (b == 0x7E) continue;
        if (esc)
          frame.push_back(static_cast<std::uint8_t>(b ^ 0x20)), esc = false;
        else if (b == 0x7D)
          esc = true;
        else
          frame.push_back(b);
      }
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(end));
      if (!frame.empty() && frame[0] == code) return frame;
    }
    std::uint8_t buf[4096];
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10) > 0) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) pending.insert(pending.end(), buf, buf + n);
    }
  }
  return {};
}

double SimRate() {
  std::string t = (std::filesystem::temp_directory_path() / "velto-bench-XXXXXX").string();
  const std::string dir = ::mkdtemp(t.data());
  velto::sim::SimConfig cfg;
  cfg.start_mode = velto::sim::Mode::kProgrammer;
  velto::sim::Router router(cfg, dir);
  std::string error;
  if (!router.Start(error) || !router.WaitForMode(velto::sim::Mode::kProgrammer, 5000)) return 0;
  const int fd = ::open(router.CurrentPort().second.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  MakeRaw(fd);
  Bytes pending;
  auto ask = [&](const Bytes& payload, std::uint8_t reply) {
    const Bytes f = velto::link::EncodeFrame(payload, true);
    WriteAll(fd, f.data(), f.size());
    return WaitFrame(fd, reply, pending);
  };
  Bytes hello{0x01};
  for (char c : std::string("QCOM fast download protocol host"))
    hello.push_back(static_cast<std::uint8_t>(c));
  hello.insert(hello.end(), {2, 2, 3});
  ask(hello, 0x02);
  ask({0x1B, 0x0E, '0', ':', 'B', 'E', 'N', 'C', 'H', 0}, 0x1C);
  Bytes block(kBlock + 4, 0x5A);
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < kBlock; i += 4) sum += 0x5A5A5A5Au;
  for (int k = 0; k < 4; ++k) block[kBlock + k] = static_cast<std::uint8_t>(sum >> (8 * k));

  const auto t0 = Clock::now();
  const Bytes announce{0x28,
                       1,
                       0,
                       0,
                       0,
                       static_cast<std::uint8_t>(kTotal >> 24),
                       static_cast<std::uint8_t>(kTotal >> 16),
                       static_cast<std::uint8_t>(kTotal >> 8),
                       static_cast<std::uint8_t>(kTotal),
                       1};
  const Bytes f = velto::link::EncodeFrame(announce, true);
  WriteAll(fd, f.data(), f.size());
  for (std::size_t sent = 0; sent < kTotal; sent += kBlock) {
    if (WaitFrame(fd, 0x29, pending).empty()) return 0;  // ready
    WriteAll(fd, block.data(), block.size());
    const Bytes result = WaitFrame(fd, 0x29, pending);
    if (result.size() < 3 || result[2] != 1) return 0;
  }
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(fd);
  router.Stop();
  std::filesystem::remove_all(dir);
  return kTotal / s / (1 << 20);
}

}  // namespace

int main() {
  const double raw = RawRate();
  const double sim = SimRate();
  std::printf("raw pty pair:              %8.1f MiB/s\n", raw);
  std::printf("checksummed into simulator: %8.1f MiB/s (%.0f %% of raw)\n", sim,
              raw > 0 ? 100.0 * sim / raw : 0.0);
  return raw > 0 && sim > 0 ? 0 : 1;
}
