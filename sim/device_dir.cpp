/*
 * Maintains a folder of files and symlinks that publishes the simulated router's ports, their
 * locations, service instances, disks and gateway. Each entry is written under a temporary name
 * and renamed into place, so a reader sees the old or the new entry whole. The writer remembers
 * the ports, services and disks it added, so Clear removes only those and deletes the shared
 * subfolders only when no port or disk remains in them. Prepare creates the subfolders that the
 * other methods write into.
 */
#include "sim/device_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace velto::sim {
namespace fs = std::filesystem;

namespace {

// Turns each quote into '\'' (close, escaped quote, reopen): a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

// Only all-digit names count, sorted by value so 10 follows 9; a missing folder gives an empty
// list.
std::vector<std::string> SortedInstances(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (!n.empty() && n.find_first_not_of("0123456789") == std::string::npos) names.push_back(n);
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::stoul(a) < std::stoul(b);
  });
  return names;
}

// Several simulators may share a folder: each writes under a temporary name of its own.
std::string TempName(const std::string& name) {
  return ".tmp-" + std::to_string(::getpid()) + "-" + name;
}

}  // namespace

bool DeviceDirWriter::Prepare(std::string& error) {
  std::error_code ec;
  for (const char* sub : {"ports", "locations", "services", "disks", "programs", "sim"}) {
    fs::create_directories(fs::path(root_) / sub, ec);
    if (ec) {
      error = "cannot create " + (fs::path(root_) / sub).string() + ": " + ec.message();
      return false;
    }
  }
  // Stand-ins for the package's storage-mode switch and driver installers: they only record
  // that they ran, and the simulator reacts to the record.
  for (const char* name : {"scsi", "setup", "setupOLD"}) {
    const fs::path tmp = fs::path(root_) / "programs" / TempName(name);
    {
      std::ofstream out(tmp);
      out << "#!/bin/sh\nprintf '%s\\n' \"" << name << " $*\" >> " << ShellQuote(programs_log())
          << "\n";
      if (!out) {
        error = "cannot write " + tmp.string();
        return false;
      }
    }
    ::chmod(tmp.c_str(), 0755);
    fs::rename(tmp, fs::path(root_) / "programs" / name, ec);
    if (ec) {
      error = "cannot install " + std::string(name) + ": " + ec.message();
      return false;
    }
  }
  return true;
}

bool DeviceDirWriter::Publish(const std::string& final_path, const std::string& target,
                              bool symlink) {
  const fs::path p(final_path);
  const fs::path tmp = p.parent_path() / TempName(p.filename().string());
  ::unlink(tmp.c_str());
  if (symlink) {
    if (::symlink(target.c_str(), tmp.c_str()) != 0) return false;
  } else {
    std::ofstream out(tmp);
    out << target;
    if (!out) return false;
  }
  return ::rename(tmp.c_str(), p.c_str()) == 0;
}

bool DeviceDirWriter::AddPort(const std::string& name, const std::string& target,
                              const std::string& location) {
  // The location is published before the port, so a port that appears already has its location.
  if (!location.empty() && !Publish(root_ + "/locations/" + name, location + "\n", false)) {
    return false;
  }
  if (std::find(ports_.begin(), ports_.end(), name) == ports_.end()) ports_.push_back(name);
  return Publish(root_ + "/ports/" + name, target, true);
}

void DeviceDirWriter::RemovePort(const std::string& name) {
  ::unlink((root_ + "/ports/" + name).c_str());
  ::unlink((root_ + "/locations/" + name).c_str());
  std::erase(ports_, name);
}

bool DeviceDirWriter::AddService(const std::string& service, const std::string& port_name) {
  const fs::path dir = fs::path(root_) / "services" / service;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (std::find(services_.begin(), services_.end(), service) == services_.end()) {
    services_.push_back(service);
  }
  // Instance numbers run 0..k-1 without gaps, so the count is the next free number.
  const std::size_t k = SortedInstances(dir).size();
  // Relative to services/<service>/, pointing back at ports/<port_name>.
  return Publish((dir / std::to_string(k)).string(), "../../ports/" + port_name, true);
}

void DeviceDirWriter::RemoveServiceEntries(const std::string& port_name) {
  const std::string target = "../../ports/" + port_name;
  for (const auto& service : services_) {
    const fs::path dir = fs::path(root_) / "services" / service;
    std::vector<std::string> keep;
    for (const auto& n : SortedInstances(dir)) {
      std::error_code ec;
      const auto t = fs::read_symlink(dir / n, ec);
      if (!ec && t.string() == target) {
        ::unlink((dir / n).c_str());
      } else {
        keep.push_back(n);
      }
    }
    // Close the gap so instance k stays entry k.
    for (std::size_t k = 0; k < keep.size(); ++k) {
      // E.g. entries 0, 1, 2 with 1 pointing at the port: 1 is unlinked and 2 becomes 1.
      if (keep[k] != std::to_string(k)) {
        ::rename((dir / keep[k]).c_str(), (dir / std::to_string(k)).c_str());
      }
    }
  }
}

bool DeviceDirWriter::AddDisk(const std::string& name) {
  if (std::find(disks_.begin(), disks_.end(), name) == disks_.end()) disks_.push_back(name);
  return Publish(root_ + "/disks/" + name, "", false);
}

void DeviceDirWriter::RemoveDisk(const std::string& name) {
  ::unlink((root_ + "/disks/" + name).c_str());
  std::erase(disks_, name);
}

bool DeviceDirWriter::WriteGateway(const std::string& address) {
  gateway_ = address + "\n";
  return Publish(root_ + "/gateway", gateway_, false);
}

void DeviceDirWriter::Clear() {
  // Iterates a copy because RemovePort erases from ports_; service entries go first, while the
  // port name still matches them.
  for (const auto& name : std::vector<std::string>(ports_)) {
    RemoveServiceEntries(name);
    RemovePort(name);
  }
  for (const auto& name : std::vector<std::string>(disks_)) RemoveDisk(name);
  std::error_code ec;
  const fs::path gateway = fs::path(root_) / "gateway";
  if (!gateway_.empty()) {
    std::ifstream in(gateway);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // A gateway file whose text has since changed is left in place.
    if (text == gateway_) fs::remove(gateway, ec);
  }
  // Another router may share the folder: its entries and the programs it uses stay.
  for (const char* sub : {"ports", "disks"}) {
    // A non-empty ports or disks folder keeps every subfolder; an error reading it falls through
    // to removal.
    if (!fs::is_empty(fs::path(root_) / sub, ec) && !ec) return;
  }
  for (const char* sub : {"ports", "locations", "services", "disks", "programs"}) {
    fs::remove_all(fs::path(root_) / sub, ec);
  }
}

}  // namespace velto::sim
