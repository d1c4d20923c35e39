#pragma once

// Simulated routers on one PC: velto-sim processes playing them in a device folder that the
// command line under test is pointed at, and what each router holds, as it dumps it.

#include <signal.h>

#include <algorithm>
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

// One velto-sim process publishing one router in the device folder, its dump <name>-dump.json.
// `router` is the scenario's router object.
class SimulatedRouter {
 public:
  SimulatedRouter(const TempFolder& temp, const std::string& name, const std::string& router)
      : dump_(temp / (name + "-dump.json")),
        process_({SimProgram(), "--device-dir", temp / "devices", "--scenario",
                  temp.Write(name + ".json", R"({"router": )" + router + "}"), "--dump", dump_},
                 {"VELTO_TIME_SCALE=0.05"}) {}

  bool Ready() {
    const auto line = process_.NextLine(20000);
    return line && line->starts_with("ready");
  }
  // Its state as it dumps it; the programs the PC ran are the PC's doing, not the router's.
  nlohmann::json State() {
    std::filesystem::remove(dump_);
    process_.Signal(SIGUSR1);
    for (int i = 0; i < 2000 && !std::filesystem::exists(dump_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WithoutPrograms(ReadJson(dump_));
  }
  // Its state after it stopped (its port closed).
  nlohmann::json FinalState() {
    process_.Signal(SIGTERM);
    process_.Wait();
    return WithoutPrograms(ReadJson(dump_));
  }

 private:
  static nlohmann::json WithoutPrograms(nlohmann::json j) {
    if (!j.is_object() || !j.contains("history")) return j;
    auto& history = j["history"];
    history.erase(std::remove_if(history.begin(), history.end(),
                                 [](const auto& e) { return e["event"] == "program"; }),
                  history.end());
    return j;
  }

  std::string dump_;
  RunningProcess process_;
};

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
