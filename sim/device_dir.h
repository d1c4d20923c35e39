#pragma once

// The simulator's side of the device directory: it publishes the router's ports, services,
// disks, web address and stand-in programs. Every entry appears and disappears atomically
// (created under a temporary name and renamed; unlinked to remove).

#include <string>
#include <vector>

namespace velto::sim {

class DeviceDirWriter {
 public:
  explicit DeviceDirWriter(std::string root) : root_(std::move(root)) {}

  const std::string& root() const { return root_; }
  // Creates the folders and the stand-in programs (which append a line to programs_log()).
  bool Prepare(std::string& error);
  std::string programs_log() const { return root_ + "/sim/programs.log"; }

  // A port, and where it is plugged in (recorded in locations/ before the port appears and
  // removed after it has gone; empty: not recorded).
  bool AddPort(const std::string& name, const std::string& target,
               const std::string& location = {});
  void RemovePort(const std::string& name);
  // Adds an instance for a port at the end of the service's list.
  bool AddService(const std::string& service, const std::string& port_name);
  // Removes every instance that points at the port; later instances move up.
  void RemoveServiceEntries(const std::string& port_name);
  bool AddDisk(const std::string& name);
  void RemoveDisk(const std::string& name);
  bool WriteGateway(const std::string& address);
  // Removes what this simulator published (its ports with their services and locations, its
  // disks, the gateway while it names this simulator's address); the shared folders and programs
  // go too once no other router's port or disk is left in the folder.
  void Clear();

 private:
  bool Publish(const std::string& final_path, const std::string& link_target, bool symlink);
  std::string root_;
  std::vector<std::string> services_;
  std::vector<std::string> ports_;
  std::vector<std::string> disks_;
  std::string gateway_;
};

}  // namespace velto::sim
