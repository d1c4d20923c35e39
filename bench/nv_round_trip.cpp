// NV item reads a second against the router simulator over a pseudo-terminal: the fast link
// timing (a reply is complete at its frame) against the literal polled rule, measured in one run.
// The machine is shared, so the two timings alternate and the medians count.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/packet.h"
#include "platform/clock.h"
#include "platform/devdir/device_dir.h"
#include "sim/router.h"

namespace {

using Clock = std::chrono::steady_clock;
// Five rounds is an odd count, so Median returns the true middle: index 2 of the five sorted
// values.
constexpr int kRounds = 5;
constexpr int kFastReads = 2000;
// At the printed goal of 50 times slower per read, 50 literal reads take about as long as 2500
// fast ones, close to the fast batch.
constexpr int kLiteralReads = 50;

// Sorts its own copy and returns the element at size/2; v must not be empty.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Reads per second, or 0 when a read failed.
double ReadsPerSecond(velto::CPacket& packet, int reads) {
  velto::NvData data{};
  std::uint16_t status = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < reads; ++i) {
    if (!packet.ReadNvItem(550, data, status)) {
      std::fprintf(stderr, "read failed: %s\n", packet.LastError().c_str());
      return 0;
    }
  }
  return reads / std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  std::string t = (std::filesystem::temp_directory_path() / "velto-bench-XXXXXX").string();
  const std::string dir = ::mkdtemp(t.data());
  int status = 1;
  {
    velto::sim::SimConfig cfg;
    cfg.start_mode = velto::sim::Mode::kNormal;
    velto::sim::Router router(cfg, dir);
    std::string error;
    if (router.Start(error) && router.WaitForMode(velto::sim::Mode::kNormal, 5000)) {
      auto ports = velto::platform::devdir::MakeDeviceDirSerialPorts(dir);
      const velto::platform::Clock clock(1.0);
      velto::CPacket packet(*ports, clock);
      if (packet.OpenPort(velto::platform::devdir::FindDiagOrDownloadPort(dir))) {
        std::vector<double> fast, literal;
        // Both timings run in each round, so each pair sees the same load on the shared machine.
        for (int round = 0; round < kRounds; ++round) {
          packet.SetLinkTiming(velto::link::LinkTiming::kFast);
          fast.push_back(ReadsPerSecond(packet, kFastReads));
          packet.SetLinkTiming(velto::link::LinkTiming::kLiteral);
          literal.push_back(ReadsPerSecond(packet, kLiteralReads));
          std::printf("round %d: fast %8.0f reads/s, literal %6.1f reads/s\n", round + 1,
                      fast.back(), literal.back());
        }
        // The time per read is 1000 / rate; for example, 4000 reads/s gives 0.250 ms.
        const double f = Median(fast), l = Median(literal);
        std::printf("NV item reads, fast timing (median):    %8.0f /s (%.3f ms each)\n", f,
                    f > 0 ? 1000.0 / f : 0.0);
        std::printf("NV item reads, literal timing (median): %8.1f /s (%.3f ms each)\n", l,
                    l > 0 ? 1000.0 / l : 0.0);
        std::printf("fast / literal: %.0f x (goal: at least 50 x)\n", l > 0 ? f / l : 0.0);
        // Exits with 0 only if every round of both timings kept a rate above zero, meaning no read
        // failed.
        status = *std::min_element(fast.begin(), fast.end()) > 0 &&
                         *std::min_element(literal.begin(), literal.end()) > 0
                     ? 0
                     : 1;
      } else {
        std::fprintf(stderr, "cannot open the simulator's port\n");
      }
    } else {
      std::fprintf(stderr, "the simulator did not start: %s\n", error.c_str());
    }
    router.Stop();
  }
  std::filesystem::remove_all(dir);
  return status;
}
