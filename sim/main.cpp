// velto-sim: the router on pseudo-terminals, published in a device directory.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "sim/router.h"

namespace {
volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_dump = 0;
void OnStop(int) {
  g_stop = 1;
}
void OnDump(int) {
  g_dump = 1;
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
  CLI11_PARSE(app, argc, argv);

  velto::sim::SimConfig cfg;
  if (!scenario.empty()) {
    std::ifstream in(scenario);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    if (!velto::sim::ParseScenario(text.str(), cfg, error)) {
      std::cerr << "velto-sim: " << scenario << ": " << error << '\n';
      return 64;
    }
  }
  std::signal(SIGINT, OnStop);
  std::signal(SIGTERM, OnStop);
  std::signal(SIGUSR1, OnDump);
  std::signal(SIGPIPE, SIG_IGN);

  velto::sim::Router router(cfg, dir);
  if (!log.empty()) router.SetLogFile(log);
  std::string error;
  if (!router.Start(error)) {
    std::cerr << "velto-sim: " << error << '\n';
    return 2;
  }
  // The parent waits for this line before it looks at the device directory.
  std::cout << "ready " << dir << std::endl;
  auto write_dump = [&] {
    if (dump.empty()) return;
    std::string e;
    if (!router.WriteDump(dump, flash_dir, e)) std::cerr << "velto-sim: " << e << '\n';
  };
  while (!g_stop) {
    if (g_dump) {
      g_dump = 0;
      write_dump();
    }
    struct timespec ts {
      0, 20 * 1000 * 1000
    };
    nanosleep(&ts, nullptr);
  }
  router.Stop();
  write_dump();
  for (const auto& v : router.Violations())
    std::cerr << "velto-sim: protocol violation: " << v << '\n';
  return 0;
}
