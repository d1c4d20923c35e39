#pragma once

// Several routers plugged in at once: where each one is, the folder its backups go into, and
// velto watch --all, which shows them all.

#include <atomic>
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

// The name of a router's backup folder inside the backup home: its location with every
// character a file name may not hold replaced by "_".
std::string LocationFolderName(const std::string& location);

}  // namespace velto::app
