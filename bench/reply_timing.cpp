// What a reply costs in wall-clock time against the router simulator over a pseudo-terminal, at
// the real time scale, each figure a ratio against its reference measured in the same run:
//  - a reply cut in two by a pause costs its pause and nothing more: (gapped read - plain read)
//    against the gap (goal: about 1; the fast timing waits for a frame that has begun);
//  - a router that keeps silent costs the command's nominal time-out: the failed command's time
//    against its time-out (goal: a little above 1: one read time-out of 30 ms at most).
// The machine is shared, so the medians of several rounds count.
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

using Steady = std::chrono::steady_clock;
constexpr int kRounds = 5;
constexpr int kReads = 40;
constexpr std::uint32_t kGapMs = 50;
// PutPhoneOffline: one attempt of 2000 ms.
constexpr double kOfflineTimeoutMs = 2000;
const velto::sim::Bytes kNvRead550 = {0x26, 0x26, 0x02};
const velto::sim::Bytes kOffline = {0x29, 0x01, 0x00};

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double SecondsSince(Steady::time_point t0) {
  return std::chrono::duration<double>(Steady::now() - t0).count();
}

// Milliseconds per NV item read, or a negative number when a read failed.
double MsPerRead(velto::CPacket& packet) {
  velto::NvData data{};
  std::uint16_t status = 0;
  const auto t0 = Steady::now();
  for (int i = 0; i < kReads; ++i) {
    if (!packet.ReadNvItem(550, data, status)) {
      std::fprintf(stderr, "read failed: %s\n", packet.LastError().c_str());
      return -1;
    }
  }
  return 1000.0 * SecondsSince(t0) / kReads;
}

velto::sim::Fault MakeFault(velto::sim::Fault::Kind kind, velto::sim::Bytes match, int times) {
  velto::sim::Fault f;
  f.kind = kind;
  f.match = std::move(match);
  f.times = times;
  return f;
}

int Measure(velto::sim::Router& router, velto::CPacket& packet) {
  std::vector<double> plain, gapped, silent;
  for (int round = 0; round < kRounds; ++round) {
    plain.push_back(MsPerRead(packet));
    velto::sim::Fault gap = MakeFault(velto::sim::Fault::Kind::kGap, kNvRead550, kReads);
    gap.gap_ms = kGapMs;
    router.ArmFault(gap);
    gapped.push_back(MsPerRead(packet));
    router.ArmFault(MakeFault(velto::sim::Fault::Kind::kSilence, kOffline, 1));
    const auto t0 = Steady::now();
    const bool answered = packet.PutPhoneOffline();
    silent.push_back(answered ? -1 : 1000.0 * SecondsSince(t0));
    std::printf("round %d: plain %.2f ms, gapped %.2f ms, silent %.0f ms\n", round + 1,
                plain.back(), gapped.back(), silent.back());
    if (plain.back() < 0 || gapped.back() < 0 || silent.back() < 0) return 1;
  }
  const double p = Median(plain), g = Median(gapped), s = Median(silent);
  std::printf("NV item read (median): %.2f ms; with a %u ms gap inside its frame: %.2f ms\n", p,
              kGapMs, g);
  std::printf("gap cost / gap: %.2f (goal: about 1)\n", (g - p) / kGapMs);
  std::printf("silent router: %.0f ms against a %.0f ms time-out: %.3f (goal: a little above 1)\n",
              s, kOfflineTimeoutMs, s / kOfflineTimeoutMs);
  return 0;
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
        status = Measure(router, packet);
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
