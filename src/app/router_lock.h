#pragma once

// One process per router: every command that talks to a router first takes the router's lock,
// by its place (where it is plugged in), else by its port, and an update also by its IMEI once it
// is known (a router that comes back elsewhere after a restart is still the same router). A
// second command on a locked router is refused at once, naming the process that holds it. The
// locks live in the work folder's locks folder; the system drops them with the process, however
// it ends.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/named_lock.h"

namespace velto::app {

// What the locks of one run are kept apart from: the system's routers, or those of one device
// directory (a simulated bench), whose places and IMEIs may repeat another's.
std::string RouterLockWorld(const std::string& device_dir);

// The lock file names, safe as file names whatever the text: the kind, the world, then the
// place, port path or IMEI (a name with other characters than letters, digits, '.', '-' and '_'
// carries a hash of the text instead of the text).
std::string PlaceLockName(const std::string& world, const std::string& location);
std::string PortLockName(const std::string& world, const std::string& port_path);
std::string ImeiLockName(const std::string& world, const std::string& imei);

// The locks one run holds, kept until it ends.
class RouterLocks {
 public:
  // `folder`: where the lock files are (empty: the folder could not be made, and only the
  // routers' ports are locked); `note`: what another process is told holds them.
  RouterLocks(std::filesystem::path folder, std::string note);

  // Takes the lock of `name` (or keeps it, when this run holds it already). The holder's note
  // when another process holds it; nothing when this run holds it now, or when the lock file
  // cannot be used (the port's own lock still stands).
  std::optional<std::string> Take(const std::string& name);

 private:
  std::filesystem::path folder_;
  std::string note_;
  std::vector<std::pair<std::string, std::unique_ptr<platform::NamedLock>>> held_;
};

}  // namespace velto::app
