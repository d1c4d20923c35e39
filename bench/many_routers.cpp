// Many routers at once: `velto update --all --yes` against one simulated router and then against
// COUNT of them, each with the package's whole calibration and its normal device delays, at real
// time on the realistic package. The tool runs as its own process so that its wall time, CPU time
// and peak resident memory are its own; the simulated routers run here, on the same processors.
//
//   many_routers [PACKAGE_DIR [COUNT [TIME_SCALE]]]
//
// COUNT defaults to 8; the time scale to 1 (what users see); a smaller one is for trying it out.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "calibrated_router.h"
#include "config/download_config.h"
#include "config/xml_document.h"
#include "sim/router.h"
#include "sim/router_set.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

struct Measure {
  bool ok = false;
  std::string error;
  double wall_s = 0;
  double cpu_s = 0;
  double peak_mb = 0;
};

// The process's peak resident memory so far (VmHWM), in MB; 0 once it has ended.
double HighWaterMb(const fs::path& status) {
  std::ifstream in(status);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;  // in kB
  }
  return 0;
}

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs the tool to its end with its output in `log`: wall time, and its CPU time and peak resident
// memory as the system accounts them to it.
Measure RunTool(const std::vector<std::string>& args, const std::vector<std::string>& env,
                const fs::path& log) {
  Measure m;
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text(env);
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  const auto start = Steady::now();
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    m.error = "cannot start " + args[0];
    return m;
  }
  // The peak resident memory is read from the tool's own VmHWM while it runs: the system's
  // ru_maxrss would count this process's memory too, which the child shares until its exec.
  int status = 0;
  rusage usage{};
  const fs::path proc_status = "/proc/" + std::to_string(pid) + "/status";
  for (;;) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0) {
      m.error = "lost the tool's process";
      return m;
    }
    m.peak_mb = std::max(m.peak_mb, HighWaterMb(proc_status));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  m.wall_s = std::chrono::duration<double>(Steady::now() - start).count();
  m.cpu_s = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!m.ok) m.error = "the tool failed; its output is in " + log.string();
  return m;
}

Measure UpdateRouters(const fs::path& package, int count, const std::string& scale) {
  Measure m;
  std::string pattern = (fs::temp_directory_path() / "velto-many-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    m.error = "cannot make a scratch folder";
    return m;
  }
  const fs::path root = pattern;
  const std::string devices = (root / "devices").string();
  fs::create_directories(devices);

  // The package's configuration as the tool reads it, for the calibration lists the routers get.
  velto::config::CXmlDocument doc;
  velto::config::DownloadServiceConfig cfg;
  if (!doc.LoadFile((package / "download.xml").string()) ||
      !velto::config::WritePackageFolders(doc, package.string(), (root / "backup").string()) ||
      !cfg.Load(doc)) {
    m.error = "cannot load " + (package / "download.xml").string() + ": " + cfg.error;
    return m;
  }
  velto::sim::SimConfig first;
  velto::testing::FillCalibration(first, cfg);
  velto::testing::LoadPartitionTable(first, package);
  first.location = "1-1";
  std::vector<std::unique_ptr<velto::sim::Router>> routers;
  for (int i = 0; i < count; ++i) {
    routers.push_back(
        std::make_unique<velto::sim::Router>(velto::sim::NthRouter(first, i), devices));
    std::string error;
    if (!routers.back()->Start(error)) {
      m.error = "the simulator did not start: " + error;
      return m;
    }
  }
  for (auto& r : routers) {
    if (!r->WaitForMode(velto::sim::Mode::kNormal, 60000)) {
      m.error = "a simulated router did not come up";
      return m;
    }
  }

  m = RunTool({VELTO_BINARY, "--device-dir", devices, "update", "--all", "--yes", "--package",
               package.string()},
              {"VELTO_TIME_SCALE=" + scale, "TMPDIR=" + root.string(),
               "XDG_DATA_HOME=" + (root / "data").string()},
              root / "velto.log");
  for (auto& r : routers) r->Stop();
  if (m.ok) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path package =
      fs::absolute(argc > 1 && *argv[1] != '\0' ? argv[1] : VELTO_BENCH_PACKAGE);
  const int count = argc > 2 ? std::atoi(argv[2]) : velto::sim::kMaxRouters;
  const std::string scale = argc > 3 ? argv[3] : "1";
  if (count < 1 || count > velto::sim::kMaxRouters) {
    std::fprintf(stderr, "many_routers: COUNT goes from 1 to %d\n", velto::sim::kMaxRouters);
    return 64;
  }
  ::setenv("VELTO_TIME_SCALE", scale.c_str(), 1);

  const Measure one = UpdateRouters(package, 1, scale);
  const Measure many = UpdateRouters(package, count, scale);
  auto outcome = [](const Measure& r) {
    return r.ok ? std::string("succeeded") : "FAILED (" + r.error + ")";
  };
  std::printf("velto update --all at time scale %s on %s\n", scale.c_str(),
              package.string().c_str());
  std::printf("  1 router:  %s\n", outcome(one).c_str());
  std::printf("  %d routers: %s\n", count, outcome(many).c_str());
  std::printf("%-10s %10s %12s %16s %14s\n", "routers", "wall (s)", "tool CPU (s)",
              "CPU per router", "peak RSS (MB)");
  std::printf("%-10d %10.1f %12.2f %16.2f %14.1f\n", 1, one.wall_s, one.cpu_s, one.cpu_s,
              one.peak_mb);
  std::printf("%-10d %10.1f %12.2f %16.2f %14.1f\n", count, many.wall_s, many.cpu_s,
              many.cpu_s / count, many.peak_mb);
  if (!one.ok || !many.ok) return 2;
  const double ratio = many.wall_s / one.wall_s;
  std::printf("wall %d / wall 1 = %.3f (goal: at most 1.5: %s)\n", count, ratio,
              ratio <= 1.5 ? "met" : "NOT met");
  std::printf("CPU per router, %d / 1 = %.3f\n", count, many.cpu_s / count / one.cpu_s);
  std::printf("peak RSS with %d routers = %.1f MB (goal: under 64 MB: %s)\n", count, many.peak_mb,
              many.peak_mb < 64 ? "met" : "NOT met");
  return 0;
}
