// The engine's image writers and programmer loaders against the router simulator (a separate
// process, its own delays off for the writers; the checksummed writer also against the simulator
// on a thread of this process), measured beside the raw byte rate of a pseudo-terminal pair in the
// same run; and the tool's peak resident memory while it streams a 64 MiB image.
//
//   flash_throughput [--rounds N] [--throughput-only] [--unpinned]
//
// The tool's end runs on processor 0 and the router's on processor 1 (see Placement);
// --unpinned leaves both to the scheduler.
#include <fcntl.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/packet.h"
#include "elf_programmer.h"
#include "engine/download_service.h"
#include "platform/clock.h"
#include "platform/devdir/device_dir.h"
#include "platform/devdir/simulator_process.h"
#include "raw_pty_rate.h"
#include "sim/config.h"
#include "sim/router.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velto::config::DownloadFileEntry;
using velto::config::DownloadType;

void WriteFile(const fs::path& path, std::size_t size, std::uint8_t seed) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> chunk(1 << 20);
  for (std::size_t done = 0; done < size; done += chunk.size()) {
    for (std::size_t i = 0; i < chunk.size(); ++i)
      chunk[i] = static_cast<char>((done + i) * 31 + seed);
    out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - done)));
  }
}

// A simulated router, in its own process or on a thread of this one, and the engine on channel 0
// of its current port. Either way the two talk over a pseudo-terminal.
class Bench {
 public:
  Bench(const std::string& scenario_json, double scale, const velto::bench::Placement& placement,
        bool in_process = false)
      : clock_(scale) {
    const fs::path scenario = dir_.path() / "scenario.json";
    std::ofstream(scenario) << scenario_json;
    std::string error;
    std::string devdir;
    if (in_process) {
      velto::sim::SimConfig cfg;
      if (!velto::sim::ParseScenario(scenario_json, cfg, error)) return;
      devdir = (dir_.path() / "dev").string();
      fs::create_directories(devdir);
      router_ = std::make_unique<velto::sim::Router>(cfg, devdir);
      ok_ = placement.RouterSide([&] { return router_->Start(error); }) &&
            router_->WaitForMode(cfg.start_mode, 5000);
    } else {
      ok_ = placement.RouterSide([&] { return sim_.Start(scenario.string(), error); });
      devdir = sim_.device_dir();
    }
    if (!ok_) {
      std::fprintf(stderr, "simulator: %s\n", error.c_str());
      return;
    }
    ports_ = velto::platform::devdir::MakeDeviceDirSerialPorts(devdir);
    engine_ = std::make_unique<velto::engine::CDownloadService>(*ports_, clock_);
    port_ = velto::platform::devdir::FindDiagOrDownloadPort(devdir);
    auto cfg = engine_->config();
    cfg.package_folder = dir_.path().string();
    engine_->UseConfig(std::move(cfg));
  }
  bool ok() const { return ok_ && port_ != 0; }
  velto::engine::CDownloadService& engine() { return *engine_; }
  const fs::path& folder() const { return dir_.path(); }
  int port() const { return port_; }
  bool Open() { return engine_->OpenChannelPort(0, port_); }

 private:
  velto::testing::TempFolder dir_{"velto-flash-bench"};
  velto::platform::devdir::SimulatorProcess sim_;
  std::unique_ptr<velto::sim::Router> router_;
  velto::platform::Clock clock_;
  std::unique_ptr<velto::platform::SerialPorts> ports_;
  std::unique_ptr<velto::engine::CDownloadService> engine_;
  int port_ = 0;
  bool ok_ = false;
};

const char* kProgrammerUnpaced = R"({"router": {"start_mode": "programmer", "pacing": false}})";

// The CPU time (user and system) this thread has used so far, in seconds.
double ThreadCpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_THREAD, &usage);
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One writer's image written twice into the same router: MiB/s of the first write and of the
// rewrite (0 when a write failed), and the share of the rewrite's wall time the tool's thread
// spent on the processor (what is left is waiting for the line and the router).
struct WriterRun {
  double first = 0;
  double rewrite = 0;
  double busy = 0;
};

// The simulated router's flash is memory it takes from the system as an image first arrives, and
// the first touch of every page costs the system (12 us a page on a virtual machine, where a first
// write of 16 MiB runs about a fifth slower): a cost of the simulator that a router's flash never
// has. The rewrite is the figure; the first write is shown beside it.
WriterRun WriterRate(DownloadType type, std::size_t size, const velto::bench::Placement& placement,
                     bool in_process = false) {
  WriterRun run;
  Bench bench(kProgrammerUnpaced, 1.0, placement, in_process);
  if (!bench.ok() || !bench.Open()) return run;
  std::vector<std::uint8_t> hello;
  if (!bench.engine().packet(0).StreamHello(hello)) return run;
  DownloadFileEntry entry;
  entry.path = (bench.folder() / "bench.img").string();
  WriteFile(entry.path, size, 7);
  entry.size = static_cast<std::uint32_t>(size);
  entry.open_code = 0x0E;
  entry.open_multi_with_name = 1;
  entry.partition_name = "0:BENCH";
  entry.download_type = static_cast<std::int32_t>(type);
  const auto write = [&](double& rate) {
    std::uint64_t done = 0;
    const double cpu0 = ThreadCpuSeconds();
    const auto t0 = Clock::now();
    const bool ok = bench.engine().WriteImageFile(entry, 0, 21, done, size, false);
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    run.busy = s > 0 ? (ThreadCpuSeconds() - cpu0) / s : 0;
    rate = ok && s > 0 ? static_cast<double>(size) / s / (1 << 20) : 0;
    return ok;
  };
  if (write(run.first)) write(run.rewrite);
  return run;
}

// Peak resident memory (MiB) of a child that streams a 64 MiB image with the checksummed writer.
double PeakMemoryStreaming64MiB(const velto::bench::Placement& placement, bool& ok) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 0;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    const double rate = WriterRate(DownloadType::kChecksum, 64u << 20, placement).rewrite;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double peak[2] = {rate, static_cast<double>(usage.ru_maxrss) / 1024.0};
    (void)!::write(pipe_fds[1], peak, sizeof peak);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  double peak[2] = {0, 0};
  const bool got = ::read(pipe_fds[0], peak, sizeof peak) == sizeof peak;
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ok = got && peak[0] > 0;
  return peak[1];
}

// A 32-bit ELF programmer of `size` bytes, the format a Sahara boot ROM takes.
void WriteElfProgrammer(const fs::path& path, std::size_t size) {
  const auto b = velto::testing::ElfProgrammer(size);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct LoaderTimes {
  double transfer_ms = 0;  // the programmer's bytes
  double start_ms = 0;     // from the end of the transfer until the programmer answers
  bool ok = false;
};

// The sample programmer into a DMSS boot loader (real time, the simulator's pacing on).
LoaderTimes DmssLoader(const velto::bench::Placement& placement) {
  LoaderTimes t;
  Bench bench(R"({"router": {"start_mode": "boot_loader"}})", 1.0, placement);
  if (!bench.ok()) return t;
  fs::copy_file(fs::path(VELTO_DEFAULT_PACKAGE_DIR) / "armprg.bin", bench.folder() / "armprg.bin");
  auto cfg = bench.engine().config();
  cfg.programmer_file = "armprg.bin";
  cfg.high_speed_usb = 0;
  bench.engine().UseConfig(std::move(cfg));
  if (!bench.Open()) return t;
  velto::engine::DownloadRequest request;
  request.port = bench.port();
  const auto t0 = Clock::now();
  const bool loaded = bench.engine().LoadProgrammerDmss(0, true);
  const auto t1 = Clock::now();
  const bool started = loaded && bench.engine().StartProgrammerDmss(request);
  const auto t2 = Clock::now();
  t.transfer_ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  t.start_ms = std::chrono::duration<double, std::milli>(t2 - t1).count();
  t.ok = started;
  return t;
}

// A programmer of the sample's size pulled by a Sahara boot ROM in image-transfer mode.
LoaderTimes SaharaLoader(const velto::bench::Placement& placement) {
  LoaderTimes t;
  Bench bench(R"({"router": {"start_mode": "boot_loader", "boot_loader": "sahara"}})", 1.0,
              placement);
  if (!bench.ok()) return t;
  WriteElfProgrammer(bench.folder() / "armprg.bin",
                     fs::file_size(fs::path(VELTO_DEFAULT_PACKAGE_DIR) / "armprg.bin"));
  bench.engine().SetProgrammerFile("armprg.bin");
  bench.engine().SetLoader(velto::engine::Loader::kSahara);
  bench.engine().Session(0).SetSaharaImagePending(true);
  if (!bench.Open()) return t;
  const auto t0 = Clock::now();
  t.ok = bench.engine().LoadProgrammerSahara(0);
  const double all = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  t.start_ms = 5000;  // the fixed wait after the ROM's done, before the programmer is asked
  t.transfer_ms = all - t.start_ms;
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// One writer's run between two raw runs: the machine's load drifts over seconds, so each writer
// is judged against the raw rate measured right before and right after it.
struct Paired {
  std::vector<double> rate, ratio, first_ratio, busy;
  void Add(const WriterRun& run, double raw_before, double raw_after) {
    rate.push_back(run.rewrite);
    busy.push_back(run.busy);
    const double raw = (raw_before + raw_after) / 2;
    ratio.push_back(raw > 0 ? run.rewrite / raw : 0);
    first_ratio.push_back(raw > 0 ? run.first / raw : 0);
  }
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  bool throughput_only = false;
  bool pinned = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--throughput-only") == 0) {
      throughput_only = true;
    } else if (std::strcmp(argv[i], "--unpinned") == 0) {
      pinned = false;
    } else {
      std::fprintf(stderr,
                   "usage: flash_throughput [--rounds N] [--throughput-only] [--unpinned]\n");
      return 2;
    }
  }

  const velto::bench::Placement placement(pinned);
  placement.ToolSide();
  // First, while this process has no threads: the memory of a 64 MiB image in a child.
  bool memory_ok = throughput_only;
  const double peak_mib = throughput_only ? 0 : PeakMemoryStreaming64MiB(placement, memory_ok);

  std::vector<double> raw;
  Paired checksum, checksum_thread, async, normal;
  const auto raw_run = [&raw, &placement] {
    raw.push_back(velto::bench::RawPtyRate(16u << 20, placement));
    return raw.back();
  };
  for (int i = 0; i < rounds; ++i) {
    double before = raw_run();
    checksum.Add(WriterRate(DownloadType::kChecksum, 16u << 20, placement), before, raw_run());
    before = raw.back();
    checksum_thread.Add(WriterRate(DownloadType::kChecksum, 16u << 20, placement, true), before,
                        raw_run());
    before = raw.back();
    async.Add(WriterRate(DownloadType::kStreamAsy, 4u << 20, placement), before, raw_run());
    before = raw.back();
    normal.Add(WriterRate(DownloadType::kNormal, 1u << 20, placement), before, raw_run());
    std::printf(
        "round %d: raw %6.1f .. %6.1f  CHECKSUMDL %6.1f (%3.0f %%), simulator on a thread %6.1f "
        "(%3.0f %%)  StreamAsy %6.2f (%3.0f %%)  Normal %6.2f (%3.0f %%) MiB/s\n",
        i + 1, *std::min_element(raw.end() - 5, raw.end()),
        *std::max_element(raw.end() - 5, raw.end()), checksum.rate.back(),
        100 * checksum.ratio.back(), checksum_thread.rate.back(),
        100 * checksum_thread.ratio.back(), async.rate.back(), 100 * async.ratio.back(),
        normal.rate.back(), 100 * normal.ratio.back());
    std::fflush(stdout);
  }
  const double r = Median(raw);
  const auto line = [](const char* name, const Paired& p) {
    std::printf("%-40s %8.2f MiB/s  %5.1f %% of the raw rate around it  (tool busy %3.0f %%)\n",
                name, Median(p.rate), 100.0 * Median(p.ratio), 100.0 * Median(p.busy));
  };
  std::printf("\nmedians of %d rounds, simulator pacing off, each image rewritten, %s:\n", rounds,
              placement.pinned() ? "tool on processor 0, router on processor 1"
                                 : "processors left to the scheduler");
  std::printf("%-40s %8.2f MiB/s\n", "raw pseudo-terminal pair (two processes)", r);
  line("CHECKSUMDL (16 MiB image)", checksum);
  std::printf("%-40s %25.1f %% of the raw rate (fresh simulator memory)\n",
              "CHECKSUMDL, first write of the image", 100.0 * Median(checksum.first_ratio));
  line("CHECKSUMDL, simulator on a thread", checksum_thread);
  line("StreamAsy (4 MiB image)", async);
  line("Normal (1 MiB image)", normal);
  const bool rates_ok = r > 0 && Median(checksum.rate) > 0 && Median(checksum_thread.rate) > 0 &&
                        Median(async.rate) > 0 && Median(normal.rate) > 0;
  if (throughput_only) return rates_ok ? 0 : 1;
  std::printf("\npeak resident memory streaming a 64 MiB image: %.1f MiB (%s)\n", peak_mib,
              memory_ok ? "written" : "FAILED");

  const LoaderTimes dmss = DmssLoader(placement);
  const LoaderTimes sahara = SaharaLoader(placement);
  const auto programmer = fs::file_size(fs::path(VELTO_DEFAULT_PACKAGE_DIR) / "armprg.bin");
  std::printf(
      "\nloaders, %ju-byte programmer, real time, simulator pacing on (its boot loaders "
      "add no delay of their own):\n",
      static_cast<std::uintmax_t>(programmer));
  std::printf(
      "DMSS   writes %8.1f ms; go until the programmer answers %8.1f ms "
      "(of which 500 ms fixed wait) %s\n",
      dmss.transfer_ms, dmss.start_ms, dmss.ok ? "" : "FAILED");
  std::printf(
      "Sahara transfer, end of image and done %8.1f ms; then the fixed %4.0f ms wait "
      "before the programmer is asked %s\n",
      sahara.transfer_ms, sahara.start_ms, sahara.ok ? "" : "FAILED");
  const bool all_ok = rates_ok && memory_ok && dmss.ok && sahara.ok;
  return all_ok ? 0 : 1;
}
