#pragma once

// Several simulated routers on one PC: one velto-sim process playing them in a device folder
// that the command line under test is pointed at, and what each router holds, as it dumps it.

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_folder.h"

namespace velto::testing {

inline std::string SimProgram() {
  return (std::filesystem::path(VELTO_BINARY).parent_path().parent_path() / "sim" / "velto-sim")
      .string();
}

inline nlohmann::json ReadJson(const std::string& file) {
  std::ifstream in(file);
  auto j = nlohmann::json::parse(in, nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

// One velto-sim process playing `count` routers in a device directory; router k (from 1) dumps
// into dump.json, dump-2.json, ...
class SimulatedRouters {
 public:
  SimulatedRouters(const TempFolder& temp, int count, const std::string& scenario)
      : temp_(temp),
        count_(count),
        process_(
            {SimProgram(), "--device-dir", temp / "devices", "--routers", std::to_string(count),
             "--scenario", temp.Write("scenario.json", scenario), "--dump", temp / "dump.json"},
            {"VELTO_TIME_SCALE=0.05"}) {}

  bool Ready() {
    const auto line = process_.NextLine(20000);
    return line && line->starts_with("ready");
  }
  std::string DumpOf(int router) const {
    return router == 1 ? temp_ / "dump.json" : temp_ / ("dump-" + std::to_string(router) + ".json");
  }
  // Every router's state as it dumps it now.
  std::vector<nlohmann::json> States() {
    for (int k = 1; k <= count_; ++k) std::filesystem::remove(DumpOf(k));
    process_.Signal(SIGUSR1);
    for (int i = 0; i < 2000 && !std::filesystem::exists(DumpOf(count_)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<nlohmann::json> states;
    for (int k = 1; k <= count_; ++k) states.push_back(ReadJson(DumpOf(k)));
    return states;
  }

 private:
  const TempFolder& temp_;
  int count_;
  RunningProcess process_;
};

}  // namespace velto::testing
