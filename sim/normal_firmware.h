#pragma once

// The router's running firmware as its diagnostic port shows it: standard DIAG commands, EFS2
// over subsystem 0x13 and the maker's subsystem commands. Pure: a request payload in, an outcome
// out; the router owns the line.

#include <map>
#include <string>

#include "sim/state.h"

namespace velto::sim {

// A file the host has open on the router's EFS.
struct EfsOpenFile {
  std::string path;
  bool writable = false;
};

class NormalFirmware {
 public:
  NormalFirmware(RouterState& state, FaultBook& faults, VersionLayout layout, bool packed)
      : s_(state), faults_(faults), layout_(layout), packed_(packed) {}

  Outcome Handle(const Bytes& request);

  // DIAG error replies: the error code followed by the request as received.
  static Outcome Error(std::uint8_t code, const Bytes& request, std::string name);

 private:
  Outcome Versions();
  Outcome NvRead(const Bytes& req);
  Outcome NvWrite(const Bytes& req);
  Outcome Control(const Bytes& req);
  Outcome Subsystem(const Bytes& req);
  Outcome Efs(const Bytes& req);
  Outcome Maker(const Bytes& req);
  Outcome BoardBackup(const Bytes& req);
  Outcome Mac(const Bytes& req);

  RouterState& s_;
  FaultBook& faults_;
  VersionLayout layout_;
  bool packed_;
  std::map<std::uint32_t, EfsOpenFile> open_;
  std::vector<std::uint32_t> pending_batch_;
};

}  // namespace velto::sim
