#pragma once

// Whether a process of this machine still runs: what tells a folder a running program works in
// from one a killed program left behind.

namespace velto::platform {

// This program's process id.
long CurrentProcessId();

// True while the process with this id runs (also one of another user's); false once it is gone.
bool ProcessAlive(long pid);

// Whether the file at `path` (not followed when a link) belongs to the user running this program;
// true where the system keeps each user's temporary folder apart (Windows).
bool OwnedByCurrentUser(const char* path);

}  // namespace velto::platform
