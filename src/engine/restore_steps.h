#pragma once

// The restore end of the download and the repair: the backup folder a run restores from is
// checked before the router is touched, the restore is retried with the port reopened, and the
// folder the run owns is removed once its calibration is back in the router.

#include "engine/download_service.h"

namespace velto::engine {

// True when the MAC text is the all-zero address a router reports when it has none.
bool IsZeroMac(const std::array<char, 13>& mac);

// For a run that restores from a saved folder (do_backup 0): checks request.nv_folder as a whole
// and fills `info` from it (the NV file of the channel and, when the MAC is restored, the MAC).
// Sets info.mac_valid from that MAC. False, with the reasons traced, when the folder
// fails its check.
bool LoadRestoreInputs(CDownloadService& engine, const DownloadRequest& request, BackupInfo& info);

// RestoreAfterDownload, retried up to three times after a failure; each retry reopens the port
// first, and each failed retry is traced and followed by the long settle wait.
bool RestoreWithRetries(CDownloadService& engine, DownloadRequest& request, BackupInfo& info);

// After a successful restore from a saved folder: a short wait, then the folder goes. Never
// changes the process's current folder; a folder that cannot be removed is only traced.
void RemoveRestoredFolder(CDownloadService& engine, const DownloadRequest& request);

}  // namespace velto::engine
