#pragma once

// Finding the router again after a reset that took it off USB, and opening the channel's port
// on it anew: the handle from before the reset is dead even when the number comes back the same.

namespace velto::engine {

class CDownloadService;

// Waits (bounded) until the router has left, then until a diagnostic port is present again,
// opens the channel on it and checks that the firmware answers. `port` becomes the port found.
bool ReconnectAfterReset(CDownloadService& engine, int channel, int& port);

}  // namespace velto::engine
