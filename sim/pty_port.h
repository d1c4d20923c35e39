#pragma once

// One serial port of the router: the master side of a raw pseudo-terminal. The host opens the
// slave path; the port vanishes when this object closes the master.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace velto::sim {

class PtyPort {
 public:
  static std::unique_ptr<PtyPort> Open(std::string& error);
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;
  ~PtyPort();

  const std::string& slave_path() const { return slave_path_; }
  int fd() const { return master_; }
  // Reads what is there; 0 when nothing (or no host has the port open).
  std::size_t Read(std::span<std::uint8_t> buf);
  // Writes everything within timeout_ms; returns the count written.
  std::size_t Write(std::span<const std::uint8_t> data, int timeout_ms = 2000);

 private:
  PtyPort(int master, std::string slave) : master_(master), slave_path_(std::move(slave)) {}
  int master_;
  std::string slave_path_;
};

}  // namespace velto::sim
