// velto-sim: the router on pseudo-terminals, published in a device directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "sim/router.h"
#include "sim/router_set.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_dump = 0;
// The thread of the parent that started this process has ended: the parent itself may be dying.
volatile std::sig_atomic_t g_parent_left = 0;
void OnParentLeft(int) {
  g_parent_left = 1;
  g_stop = 1;
}
void OnStop(int) {
  g_stop = 1;
}
void OnDump(int) {
  g_dump = 1;
}

// A regular file of a sensible size: a FIFO named as the scenario must not hold the simulator
// (nor the program waiting for its ready line).
bool ReadScenario(const std::string& path, std::string& text) {
  constexpr off_t kMaxScenarioBytes = 1 << 20;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxScenarioBytes;
  char buf[4096];
  while (ok) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    text.append(buf, static_cast<std::size_t>(n));
    ok = text.size() <= static_cast<std::size_t>(kMaxScenarioBytes);
  }
  ::close(fd);
  return ok;
}
}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"velto-sim: a simulated Mobile WiFi router for Velto Update", "velto-sim"};
  std::string dir, scenario, dump, flash_dir, log;
  app.add_option("--device-dir", dir, "Device directory to publish the router in")->required();
  app.add_option("--scenario", scenario, "JSON scenario file: router settings and faults")
      ->check(CLI::ExistingFile);
  app.add_option("--dump", dump, "Write the state dump (JSON) here on exit and on SIGUSR1");
  app.add_option("--flash-dir", flash_dir, "With --dump: write each partition's bytes here");
  app.add_option("--log", log, "Write the frame log here as it happens");
  int count = 1;
  app.add_option("--routers", count,
                 "How many routers to plug in, each with its own identity, calibration, place "
                 "and port numbers (dumps and logs of the second and later routers go to the "
                 "same names with -2, -3, ... before the extension)")
      ->check(CLI::Range(1, velto::sim::kMaxRouters));
  pid_t parent = 0;
  app.add_option("--parent", parent,
                 "The process that made the device directory: when it ends first, end too and "
                 "remove the directory")
      ->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);

  std::signal(SIGINT, OnStop);
  std::signal(SIGTERM, OnStop);
  std::signal(SIGUSR1, OnDump);
  std::signal(SIGPIPE, SIG_IGN);
  // In a process group of its own, it may be in the background of a terminal that stops
  // background writers; its last words must not stop it.
  std::signal(SIGTTOU, SIG_IGN);

  if (parent > 0) {
#ifdef __linux__
    // A parent killed outright sends no stop of its own; the system sends one for it, apart from
    // the parent's own stop so that the folder is known to be nobody's once the parent is gone.
    std::signal(SIGHUP, OnParentLeft);
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
#endif
    // It may have ended before the request was made; then nothing here is anyone's any more.
    if (::getppid() != parent) {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
      return 0;
    }
  }
  const auto orphaned = [parent] { return parent > 0 && ::getppid() != parent; };

  velto::sim::SimConfig cfg;
  if (!scenario.empty()) {
    std::string text;
    if (!ReadScenario(scenario, text)) {
      std::cerr << "velto-sim: " << scenario << " is not a readable scenario file\n";
      return 64;
    }
    std::string error;
    if (!velto::sim::ParseScenario(text, cfg, error)) {
      std::cerr << "velto-sim: " << scenario << ": " << error << '\n';
      return 64;
    }
  }

  std::vector<std::unique_ptr<velto::sim::Router>> routers;
  for (int i = 0; i < count; ++i) {
    auto& router =
        routers.emplace_back(std::make_unique<velto::sim::Router>(NthRouter(cfg, i), dir));
    if (!log.empty()) router->SetLogFile(velto::sim::NthPath(log, i));
    std::string error;
    if (!router->Start(error)) {
      std::cerr << "velto-sim: " << error << '\n';
      for (auto& r : routers) r->Stop();
      return 2;
    }
  }
  // The parent waits for this line before it looks at the device directory.
  std::cout << "ready " << dir << std::endl;
  auto write_dump = [&] {
    if (dump.empty()) return;
    for (std::size_t i = 0; i < routers.size(); ++i) {
      const int n = static_cast<int>(i);
      std::string e;
      if (!routers[i]->WriteDump(velto::sim::NthPath(dump, n),
                                 flash_dir.empty() ? flash_dir : velto::sim::NthPath(flash_dir, n),
                                 e)) {
        std::cerr << "velto-sim: " << e << '\n';
      }
    }
  };
  while (!g_stop && !orphaned()) {
    if (g_dump) {
      g_dump = 0;
      write_dump();
    }
    struct timespec ts {
      0, 20 * 1000 * 1000
    };
    nanosleep(&ts, nullptr);
  }
  for (auto& r : routers) r->Stop();
  write_dump();
  for (const auto& r : routers) {
    for (const auto& v : r->Violations())
      std::cerr << "velto-sim: protocol violation: " << v << '\n';
  }
  // The signal comes when the parent's starting thread ends, which for a killed parent can be
  // before its other threads are gone and this process is handed on: wait for that handing on.
  for (int waited = 0; g_parent_left && !orphaned() && waited < 5000; waited += 10) {
    struct timespec ts {
      0, 10 * 1000 * 1000
    };
    nanosleep(&ts, nullptr);
  }
  // The program that made the folder is gone and cannot remove it: whoever outlives the other
  // does.
  if (orphaned()) {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  return 0;
}
