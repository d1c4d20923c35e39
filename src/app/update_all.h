#pragma once

// velto update --all: every router plugged in when the command starts, up to eight, each on its
// own engine channel and its own worker threads, side by side.

#include <atomic>
#include <string>
#include <vector>

#include "app/cli.h"

namespace velto::app {

struct UpdateAllOptions {
  bool yes = false;
  bool force = false;
  std::string package;
  int timeout_s = 0;  // finding the routers: 0 waits until Ctrl-C
};

// `interrupted`: set by Ctrl-C; each router follows the single update's rules for it.
int RunUpdateAll(CommandContext& ctx, const UpdateAllOptions& options,
                 std::atomic<bool>& interrupted);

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

// The name of a router's backup folder inside the backup home: its location with every
// character a file name may not hold replaced by "_".
std::string LocationFolderName(const std::string& location);

}  // namespace velto::app
