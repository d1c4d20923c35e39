// Where the routers plugged in are, and the folder name a place gives.
#include "app/router_places.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <span>

#include "app/operation_setup.h"
#include "calibration/backup_format.h"
#include "calibration/sha256.h"
#include "host/port_discovery.h"
#include "platform/path_text.h"
#include "update/saved_backup.h"

namespace velto::app {

namespace fs = std::filesystem;

bool PresentRouters(const CommandContext& ctx, std::vector<std::string>& locations,
                    std::string& problem) {
  OperationDiscovery host(ctx);
  locations.clear();
  const auto ports = host.discovery().Ports();
  if (!ports) return true;
  const auto routers = host::RoutersByLocation(*ports);
  std::vector<std::string> unplaced;
  for (const auto& r : routers) {
    if (r.location.empty()) unplaced.push_back(ctx.NamePort(r.ports.front()->number).label);
    locations.push_back(r.location);
  }
  if (routers.size() < 2 || unplaced.empty()) return true;
  // Nor could they be taken one at a time: after its switch a router waits in its download mode,
  // where it cannot say who it is, and any port without a place could be its.
  locations.clear();
  std::string named;
  for (std::size_t i = 0; i < unplaced.size(); ++i) {
    named += (i == 0 ? "" : i + 1 == unplaced.size() ? " and " : ", ") + unplaced[i];
  }
  problem = std::to_string(routers.size()) +
            " routers are plugged in and the system does not say where the " +
            (unplaced.size() == 1 ? "router on " + named + " is" : "routers on " + named + " are") +
            ": they could not be told apart after their restarts; unplug all routers but one" +
            (unplaced.size() < routers.size() ? ", or update one whose place is shown with --at "
                                                "LOCATION"
                                              : "");
  return false;
}

namespace {

constexpr std::size_t kReadableLength = 40;
constexpr std::size_t kDigestDigits = 8;

bool PlainCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// A name only one place can have, whatever the file system folds.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name.size() <= kReadableLength && name.front() != '.' &&
         std::all_of(name.begin(), name.end(), PlainCharacter);
}

std::string LocationDigest(const std::string& location) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(location.data());
  return calibration::Sha256Hex(std::span(bytes, location.size())).substr(0, kDigestDigits);
}

bool SameName(const std::string& a, const std::string& b) {
#ifdef _WIN32
  // Windows file names ignore case.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
#else
  return a == b;
#endif
}

// Whether `folder` holds a saved copy: its record file, a plain file, never through a link.
bool HoldsSavedCopy(const fs::path& folder) {
  std::error_code ec;
  const fs::path copy = folder / calibration::kSavedCopyName;
  return fs::is_directory(fs::symlink_status(folder, ec)) &&
         fs::is_directory(fs::symlink_status(copy, ec)) && update::HoldsSavedNvRecord(copy);
}

}  // namespace

std::string LocationFolderName(const std::string& location) {
  if (IsPlainName(location)) return location;
  std::string readable = location.substr(0, kReadableLength);
  for (char& c : readable) {
    const bool kept = PlainCharacter(c) || (c >= 'A' && c <= 'Z');
    if (!kept) c = '_';
  }
  // A name beginning with '.' is hidden, and the backup's own staging siblings begin so.
  if (!readable.empty() && readable.front() == '.') readable.front() = '_';
  return readable + "_" + LocationDigest(location);
}

std::string EarlierLocationFolderName(const std::string& location) {
  std::string name = location;
  for (char& c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_';
    if (!plain) c = '_';
  }
  if (name.find_first_not_of('.') == std::string::npos) name = "at_" + name;
  return name;
}

fs::path LocationBackupFolder(const fs::path& home, const std::string& location,
                              const std::vector<std::string>& present, std::string& note) {
  note.clear();
  const std::string name = LocationFolderName(location);
  const fs::path folder = home / name;
  const std::string earlier = EarlierLocationFolderName(location);
  std::error_code ec;
  // The new folder, once it exists, is the place's own: nothing is ever merged into it.
  if (SameName(earlier, name) || fs::exists(fs::symlink_status(folder, ec))) return folder;
  const fs::path old = home / earlier;
  if (!HoldsSavedCopy(old)) return folder;
  const std::string old_text = platform::PathText(old);
  for (const auto& other : present) {
    if (other == location) continue;
    if (SameName(LocationFolderName(other), earlier)) return folder;  // that router's own now
    if (EarlierLocationFolderName(other) == earlier) {
      note = "an earlier version kept a saved calibration copy in " + old_text +
             ", the folder it gave the routers at " + location + " and " + other +
             " alike: whose it is cannot be told, so it is left there (velto backups lists the "
             "archive's copy; velto repair --from names the folder to restore from)";
      return folder;
    }
  }
#ifdef _WIN32
  // Where names ignore case, an earlier name that reads as a plain name may be the folder of a
  // router not plugged in now.
  std::string folded = earlier;
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (IsPlainName(folded)) return folder;
#endif
  fs::rename(old, folder, ec);
  if (ec) {
    note = "the saved calibration copy an earlier version kept for " + location + " in " +
           old_text + " could not be moved to " + platform::PathText(folder) + ": " + ec.message();
    return folder;
  }
  note = "the saved calibration copy an earlier version kept for " + location + " in " + old_text +
         " is now in " + platform::PathText(folder);
  return folder;
}

// What the search sees while no router is found, for a user left waiting.
std::string SeenSoFar(const CommandContext& ctx) {
  OperationDiscovery host(ctx);
  const auto ports = host.discovery().Ports();
  const auto disks = host.discovery().Disks();
  return std::to_string(ports ? ports->size() : 0) + " ports, " +
         std::to_string(disks ? disks->size() : 0) + " disks";
}

int CheckFollowedPort(CommandContext& ctx, const char* command, std::string& location) {
  if (!ctx.options().device.empty()) {
    return ctx.Fail(kExitUsage,
                    std::string(command) +
                        " follows the router through its restarts by port discovery and cannot "
                        "use --device",
                    "name the router's port with --port N");
  }
  if (ctx.options().port < 0) return kExitOk;
  if (ctx.port_number() <= 0) {
    return ctx.Fail(kExitUsage, "--port " + std::to_string(ctx.options().port) +
                                    " names no serial port this system has");
  }
  // The same discovery, device table included, that the update's own searches use.
  OperationDiscovery host(ctx);
  int routers = 0;
  if (const auto ports = host.discovery().Ports()) {
    for (const auto& p : *ports) {
      if (p.number > 0 && host::IsDiagOrDownloadName(p.name)) ++routers;
      if (p.number == ctx.port_number()) location = p.host.location;
    }
  }
  if (routers > 1 && location.empty()) {
    return ctx.Fail(kExitUsage,
                    "several routers are plugged in; after its first restart the named one "
                    "could not be told apart from the others",
                    "unplug the other routers for the update (velto ports lists them)");
  }
  return kExitOk;
}

}  // namespace velto::app
