#pragma once

// velto update and velto update --all: one lifecycle for one router or several. Each router is
// found at its own place, on its own channel with its own discovery, backup folder, worker
// threads and update road; one confirmation, Ctrl-C handled for each, and a result per router.
// `update` is this with the one router named (or the only one plugged in).

#include <atomic>
#include <string>

#include "app/cli.h"

namespace velto::app {

struct UpdateOptions {
  bool yes = false;
  bool force = false;
  bool all = false;  // every router present, side by side
  std::string package;
  int timeout_s = 0;  // finding the routers: 0 waits until Ctrl-C
};

// `interrupted`: set by Ctrl-C; each router follows the rule of its moment (untouched: stop,
// being flashed or restored: finish).
int RunRouterUpdates(CommandContext& ctx, const UpdateOptions& options,
                     std::atomic<bool>& interrupted);

}  // namespace velto::app
