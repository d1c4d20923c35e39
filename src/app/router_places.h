#pragma once

// Several routers plugged in at once: where each one is, the folder its backups go into, and
// velto watch --all, which shows them all.

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "app/cli.h"

namespace velto::app {

struct WatchAllOptions {
  std::string package;
  int timeout_s = 0;  // waiting for a first router: 0 waits until Ctrl-C
};

// velto watch --all: every router the detection sees, each at its place, until Ctrl-C.
int RunWatchAll(CommandContext& ctx, const WatchAllOptions& options,
                std::atomic<bool>& interrupted);

// The routers plugged in now, by where they are; false, with `problem` saying why, when several
// are and the system does not say where each is.
bool PresentRouters(const CommandContext& ctx, std::vector<std::string>& locations,
                    std::string& problem);

// A command that follows the router through its restarts does so by port discovery: a fixed
// device path cannot follow it, and a named port's number changes when the router
// re-enumerates. Where the system says where the named port is plugged in, that place is
// followed (`location`); with several routers present and no such place, the named one could not
// be told apart from the others. kExitOk, or the status of the refusal `command` reported.
int CheckFollowedPort(CommandContext& ctx, const char* command, std::string& location);

// What discovery sees ("3 ports, 1 disks"), for a user left waiting for a router.
std::string SeenSoFar(const CommandContext& ctx);

// The name of a router's backup folder inside the backup home, never the same for two places
// (not even where the file system ignores case): a location of lower-case letters, digits, '.'
// and '-' that does not begin with '.' (a Linux USB path such as 1-1.3), at most 40 characters, is
// its own name; any other is its readable part (every other character and a leading '.' replaced
// by '_', at most 40 characters) followed by '_' and the first 8 hexadecimal digits of the SHA-256
// of the location's exact bytes. A name of the first kind holds no '_'; one of the second always
// does.
std::string LocationFolderName(const std::string& location);
// The name earlier versions gave a place: the location with every character a file name may not
// hold replaced by '_', so that 1-1:2 and 1-1;2 shared one folder.
std::string EarlierLocationFolderName(const std::string& location);

// The backup folder of the router at `location` in an update of the routers at `present` (this
// one among them): <home>/LocationFolderName(location). When that folder does not exist yet and
// the folder an earlier version named for the place holds a saved copy (the calibration of a
// flash that did not finish, waiting for its repair), that folder is moved to the new name,
// once; unless another of the present routers had the same earlier name (whose copy it is cannot
// be told) or the earlier name is another router's folder now. `note` says what was moved, or
// why a saved copy was left where it is; empty when there was nothing to say.
std::filesystem::path LocationBackupFolder(const std::filesystem::path& home,
                                           const std::string& location,
                                           const std::vector<std::string>& present,
                                           std::string& note);

}  // namespace velto::app
