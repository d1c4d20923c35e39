#pragma once

// The simulated router: it owns the device directory entries, the pseudo-terminal of its
// current port, the protocol of its current mode, the web interface, the byte log and the list
// of protocol violations. One thread serves the line; mode changes re-enumerate the port.

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/boot_loader.h"
#include "sim/device_dir.h"
#include "sim/frames.h"
#include "sim/normal_firmware.h"
#include "sim/programmer.h"
#include "sim/pty_port.h"
#include "sim/web_server.h"

namespace velto::sim {

struct FrameLogEntry {
  std::uint64_t ms = 0;
  bool inbound = false;
  std::string mode;
  std::string command;
  std::size_t size = 0;
  std::string hex;  // the first bytes on the wire
};

// How a reply goes onto the line: at once, a byte at a time, or in two pieces with a pause.
struct ReplyDelivery {
  int trickle_ms = 0;
  std::uint32_t gap_ms = 0;
  std::uint32_t split_at = 0;  // 0: half of the reply
};

class Router {
 public:
  Router(SimConfig cfg, std::string device_dir);
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;
  ~Router();

  bool Start(std::string& error);
  void Stop();

  Mode mode() const;
  // The user unplugs the router and plugs it in again: the faults still armed are dropped, the
  // port goes, and the router comes back in `mode` keeping everything it stores.
  void Replug(Mode mode);
  // Arms a fault while the router runs, for a test that aims it at one phase of a longer run.
  void ArmFault(Fault fault);
  // Disarms every fault, the router staying where it is.
  void DisarmFaults();
  // Waits (real time) until the router is in mode with its port published.
  bool WaitForMode(Mode mode, int timeout_ms) const;
  // The current serial port's friendly name and device path (empty when none).
  std::pair<std::string, std::string> CurrentPort() const;

  std::vector<FrameLogEntry> FrameLog() const;
  std::vector<std::string> Violations() const;
  Bytes Partition(const std::string& name) const;
  nlohmann::ordered_json Dump() const;
  // Writes the dump (and, when flash_dir is not empty, one file per partition).
  bool WriteDump(const std::string& path, const std::string& flash_dir, std::string& error) const;
  // Also mirrors every frame log line to this file as it happens.
  void SetLogFile(const std::string& path);

 private:
  void Run();
  void Appear(Mode mode);
  void Leave(Mode next, std::uint32_t absent_ms);
  void OnBytes(std::span<const std::uint8_t> bytes);
  void OnFrame(const ReceivedFrame& frame);
  void Emit(Outcome outcome, bool bad_crc = false, ReplyDelivery delivery = {});
  void Transition(Next next);
  void CheckPrograms();
  void LogFrame(bool inbound, const std::string& command, std::span<const std::uint8_t> bytes);
  void AddViolation(const std::string& text);
  void History(const std::string& event, const std::string& detail);
  std::uint64_t NowMs() const;
  std::uint32_t Scaled(std::uint32_t ms) const;

  SimConfig cfg_;
  std::string location_;  // where it is plugged in, the same through every re-enumeration
  double scale_;
  DeviceDirWriter dir_;
  mutable std::mutex mu_;  // guards everything below that the API reads
  RouterState state_;
  FaultBook faults_;
  Mode mode_ = Mode::kGone;
  std::unique_ptr<PtyPort> port_;
  std::unique_ptr<PtyPort> ui_port_;
  std::string port_name_, ui_port_name_;
  int enumerations_ = 0;
  bool keep_number_ = false;  // the next appearance reuses the last port numbers
  // The boot loader was reached by the firmware's switch command (not found there, nor crashed
  // into): decides the image a Sahara ROM asks for.
  bool entered_by_switch_ = false;
  std::optional<Mode> pending_mode_;
  std::chrono::steady_clock::time_point appear_at_;
  // Until then the programmer, still starting, answers nothing.
  std::chrono::steady_clock::time_point programmer_ready_at_;

  std::unique_ptr<NormalFirmware> firmware_;
  std::unique_ptr<DmssLoader> dmss_;
  std::unique_ptr<SaharaRom> sahara_;
  std::unique_ptr<Programmer> programmer_;
  Deframer deframer_;
  std::optional<Next> pending_next_;
  struct Deferred {
    std::string name;
    Bytes bytes;
    std::chrono::steady_clock::time_point due;
  };
  std::optional<Deferred> deferred_;  // printed later on the current port; dropped when it goes

  std::vector<FrameLogEntry> log_;
  std::size_t log_dropped_ = 0;
  std::vector<std::string> violations_;
  nlohmann::ordered_json history_ = nlohmann::ordered_json::array();
  std::ofstream log_file_;
  std::uintmax_t programs_seen_ = 0;
  bool disk_present_ = false;
  bool drivers_installed_;

  WebServer web_;
  std::chrono::steady_clock::time_point start_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace velto::sim
