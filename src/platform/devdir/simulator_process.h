#pragma once

// Runs the router simulator program on a fresh temporary device directory, for `--simulate`:
// the simulator is a separate process, as a real router is, so nothing of it is linked into the
// tool and the tool talks to it only through the device directory and its pseudo-terminals.

#include <string>

namespace velto::platform::devdir {

class SimulatorProcess {
 public:
  SimulatorProcess() = default;
  SimulatorProcess(const SimulatorProcess&) = delete;
  SimulatorProcess& operator=(const SimulatorProcess&) = delete;
  ~SimulatorProcess() { Stop(); }

  // Finds the simulator program (VELTO_SIM, beside this program, or the build tree's sim/),
  // makes the folder, starts it and waits for it to report ready. Call it from a thread that
  // lives as long as the program (main): the system tells the simulator of its parent's end by
  // the end of the thread that started it.
  // `routers`: how many routers it plugs in (1 to 8), each at its own place.
  bool Start(const std::string& scenario, std::string& error) { return Start(scenario, 1, error); }
  bool Start(const std::string& scenario, int routers, std::string& error);
  // Ends the simulator and removes the folder. The simulator runs in a process group of its own
  // and ends by itself, removing the folder, when this process ends without calling this.
  void Stop();
  const std::string& device_dir() const { return dir_; }

 private:
  int pid_ = -1;
  std::string dir_;
};

}  // namespace velto::platform::devdir
