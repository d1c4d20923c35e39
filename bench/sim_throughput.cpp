// Throughput of the checksummed block transfer into the simulator, against the raw byte rate of
// a pseudo-terminal pair on the same machine, measured in one run.
//
// The host plays the tool's block writer on the wire: announce the length, then per 128 KiB
// block wait for the ready report, purge, write the block and its checksum in one write, wait for
// the result and read acknowledgements until the whole block is covered. Its reader returns as
// soon as bytes arrive, so what is measured is the simulator and the line, not a host's read
// time-out. The machine is shared, so raw and simulated runs alternate and the medians count.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "link/hdlc.h"
#include "sim/router.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kTotal = 16u << 20;
constexpr std::size_t kBlock = 131072;
constexpr int kRounds = 9;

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
  // Both ends non-blocking and polled, as the simulator and the host below use them.
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  ::fcntl(slave, F_SETFL, ::fcntl(slave, F_GETFL) | O_NONBLOCK);
  Bytes data(kBlock + 4, 0x5A);
  std::size_t sent = 0;
  const auto t0 = Clock::now();
  std::thread reader([&] {
    std::vector<std::uint8_t> buf(1 << 16);
    std::size_t got = 0;
    while (got < kTotal / kBlock * (kBlock + 4)) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      for (ssize_t n; (n = ::read(master, buf.data(), buf.size())) > 0;)
        got += static_cast<std::size_t>(n);
    }
  });
  for (; sent < kTotal; sent += kBlock) WriteAll(slave, data.data(), data.size());
  reader.join();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  ::close(master);
  ::close(slave);
  return kTotal / s / (1 << 20);
}

// The host's side of the streaming replies: a staging buffer filled by whatever the port has,
// handed out one unescaped frame at a time.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd) {}
  void Purge() {
    ::tcflush(fd_, TCIOFLUSH);
    staged_.clear();
    at_ = 0;
  }
  // The next frame (payload with CRC), or empty after a second without one.
  Bytes Next() {
    const auto deadline = Clock::now() + std::chrono::seconds(1);
    for (;;) {
      // Flags before a frame are skipped; the frame runs to the next flag.
      while (at_ < staged_.size() && staged_[at_] == velto::link::kFlag) ++at_;
      const auto end = std::find(staged_.begin() + static_cast<std::ptrdiff_t>(at_), staged_.end(),
                                 velto::link::kFlag);
      if (end != staged_.end()) {
        const auto escaped =
            std::span(staged_).subspan(at_, static_cast<std::size_t>(end - staged_.begin()) - at_);
        Bytes frame(escaped.size());
        frame.resize(velto::link::Unescape(escaped, frame));
        at_ += escaped.size() + 1;
        return frame;
      }
      staged_.erase(staged_.begin(), staged_.begin() + static_cast<std::ptrdiff_t>(at_));
      at_ = 0;
      if (Clock::now() >= deadline) return {};
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) {
        std::uint8_t buf[4096];
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0) staged_.insert(staged_.end(), buf, buf + n);
      }
    }
  }
  Bytes NextWith(std::uint8_t code) {
    for (Bytes f = Next(); !f.empty(); f = Next())
      if (f[0] == code) return f;
    return {};
  }

 private:
  int fd_;
  Bytes staged_;
  std::size_t at_ = 0;
};

std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Writes kTotal bytes into the open image; false on any protocol failure.
bool StreamImage(int fd, FrameReader& reader, const Bytes& block) {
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
  reader.Purge();
  const Bytes f = velto::link::EncodeFrame(announce, true);
  WriteAll(fd, f.data(), f.size());
  for (std::size_t offset = 0; offset < kTotal; offset += kBlock) {
    const Bytes ready = reader.NextWith(0x29);
    if (ready.size() < 2 || ready[1] != 1) return false;
    reader.Purge();
    WriteAll(fd, block.data(), block.size());
    const Bytes result = reader.NextWith(0x29);
    if (result.size() < 3 || result[1] != 0 || result[2] != 1) return false;
    for (std::uint32_t highest = 0; highest < offset + kBlock - 1;) {
      const Bytes ack = reader.NextWith(0x08);
      if (ack.size() < 5) return false;
      highest = Le32(ack, 1);
    }
  }
  return true;
}

double SimRate() {
  std::string t = (std::filesystem::temp_directory_path() / "velto-bench-XXXXXX").string();
  const std::string dir = ::mkdtemp(t.data());
  velto::sim::SimConfig cfg;
  cfg.start_mode = velto::sim::Mode::kProgrammer;
  double rate = 0;
  {
    velto::sim::Router router(cfg, dir);
    std::string error;
    if (router.Start(error) && router.WaitForMode(velto::sim::Mode::kProgrammer, 5000)) {
      const int fd = ::open(router.CurrentPort().second.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
      MakeRaw(fd);
      FrameReader reader(fd);
      auto ask = [&](const Bytes& payload, std::uint8_t reply) {
        const Bytes frame = velto::link::EncodeFrame(payload, true);
        WriteAll(fd, frame.data(), frame.size());
        return !reader.NextWith(reply).empty();
      };
      Bytes hello{0x01};
      for (char c : std::string("QCOM fast download protocol host"))
        hello.push_back(static_cast<std::uint8_t>(c));
      hello.insert(hello.end(), {2, 2, 3});
      Bytes block(kBlock + 4, 0x5A);
      const std::uint32_t sum = static_cast<std::uint32_t>(kBlock / 4) * 0x5A5A5A5Au;
      for (int k = 0; k < 4; ++k) block[kBlock + k] = static_cast<std::uint8_t>(sum >> (8 * k));
      if (ask(hello, 0x02) && ask({0x1B, 0x0E, '0', ':', 'B', 'E', 'N', 'C', 'H', 0}, 0x1C)) {
        const auto t0 = Clock::now();
        const bool ok = StreamImage(fd, reader, block);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        // Only a transfer that really landed in the flash counts.
        if (ok && router.Partition("0:BENCH").size() == kTotal) rate = kTotal / s / (1 << 20);
      }
      ::close(fd);
    }
    router.Stop();
  }
  std::filesystem::remove_all(dir);
  return rate;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  std::vector<double> raw, sim;
  for (int i = 0; i < kRounds; ++i) {
    raw.push_back(RawRate());
    sim.push_back(SimRate());
    std::printf("round %d: raw %6.1f MiB/s, simulator %6.1f MiB/s\n", i + 1, raw.back(),
                sim.back());
  }
  const double r = Median(raw), s = Median(sim);
  std::printf("raw pty pair (median):               %8.1f MiB/s\n", r);
  std::printf("checksummed into simulator (median): %8.1f MiB/s (%.0f %% of raw)\n", s,
              r > 0 ? 100.0 * s / r : 0.0);
  return *std::min_element(raw.begin(), raw.end()) > 0 &&
                 *std::min_element(sim.begin(), sim.end()) > 0
             ? 0
             : 1;
}
