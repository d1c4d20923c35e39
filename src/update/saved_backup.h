#pragma once

// The copy of the calibration backup that a failed update leaves for the next start (SaveNV in
// the backup folder), and the permanent archive that keeps every backup the tool has taken, one
// folder per router and time, which the tool never deletes.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "calibration/backup_format.h"
#include "calibration/backup_owner.h"
#include "config/download_config.h"
#include "engine/download_service.h"

namespace velto::update {

inline constexpr const char* kSavedFolderName = calibration::kSavedCopyName;

std::filesystem::path SavedBackupFolder(const engine::DownloadRequest& request);
// A saved copy exists: its record file is there as a plain file.
bool HasSavedNvBackup(const engine::DownloadRequest& request);
// Whether a saved copy's folder holds its record file as a plain file (looked at, never opened
// and never through a link: a FIFO in its place would hold the reader forever).
bool HoldsSavedNvRecord(const std::filesystem::path& saved_folder);
// The IMEI the saved copy's manifest names (empty when it has no readable manifest).
std::string SavedBackupImei(const engine::DownloadRequest& request);

// The archive's root for this user: %LOCALAPPDATA%\VeltoUpdate\calibration on Windows,
// $XDG_DATA_HOME/velto/calibration (default ~/.local/share) elsewhere; empty when neither is set.
std::filesystem::path DefaultArchiveRoot();
// Where a backup's own content and the router present disagree, what was decided, in words (the
// engine's trace, for one).
using Trace = std::function<void(const std::string& line)>;

// The archive's folder of the backups that hold no IMEI; earlier versions called it
// "unknown-router", which is still read.
inline constexpr const char* kUnidentifiedFolderName = "unidentified";
inline constexpr const char* kEarlierUnidentifiedFolderName = "unknown-router";

// The IMEI a backup folder's own content holds: the IMEI record (NV item 550, read without error)
// of its record files, when it is a real one (digits, not all zeros) and every record file that
// holds one agrees. Empty otherwise. The manifest is a label and is not asked.
std::string BackupContentImei(const std::filesystem::path& backup);

// Copies a backup folder into a new archive entry <root>/<IMEI>/<UTC time>, under the IMEI the
// backup's own content holds (BackupContentImei), or <root>/unidentified/<UTC time> when it holds
// none; never under the router present's: a saved copy of one router found beside another is
// filed under its own. `imei` is the router present's (empty when unknown); where it is a real
// IMEI the content does not hold, the content wins and `trace` is told. The entry's path, or
// empty with `error`.
std::filesystem::path ArchiveBackup(const std::filesystem::path& root,
                                    const std::filesystem::path& backup, const std::string& imei,
                                    std::string& error, const Trace& trace = {});

// Whether a file can be written into the archive's root now (it is created when missing); `error`
// says why not. Checked before a router is touched: an update whose backup cannot be kept must
// not begin.
bool CheckArchiveWritable(const std::filesystem::path& root, std::string& error);

// Keeps the backup of an update whose flash is about to begin in SaveNV, durably and marked as
// such, for the repair a later run makes when this one does not end with the calibration back.
// An existing saved copy goes into the archive first (it may be the only good copy); when it
// cannot be archived it stays and the new one is not saved. `error` says why when false.
// `imei` and `trace` as ArchiveBackup takes them.
bool SaveNvBackup(const engine::DownloadRequest& request, const std::filesystem::path& archive_root,
                  const std::string& imei, std::string& error, const Trace& trace = {});
// Whether the saved copy says the flash of its update had begun (a copy that does not say is
// taken as one that had).
bool SavedCopyFlashStarted(const engine::DownloadRequest& request);
// Removes the saved copy once the router's calibration is back (first renamed aside, so that an
// interruption never leaves half a copy under its name).
bool RemoveSavedCopy(const engine::DownloadRequest& request, std::string& error);

// The archive's record that a router's update began its flash and its calibration was not yet
// confirmed back: which of the router's archive entries holds the calibration. It outlives the
// temporary folder and a saved copy another router's update replaced. The mark goes into the
// folder ArchiveBackup filed `entry` in (the IMEI its content holds); `imei` names the folder
// only for an entry that is not in a router folder of `root`.
bool MarkRestorePending(const std::filesystem::path& root, const std::string& imei,
                        const std::filesystem::path& entry, std::string& error);
// The archive entry a router's unfinished update left pending, if any. An IMEI without digits
// asks the unidentified folder (and the one earlier versions named "unknown-router").
std::optional<std::filesystem::path> PendingRestore(const std::filesystem::path& root,
                                                    const std::string& imei);
void ClearRestorePending(const std::filesystem::path& root, const std::string& imei);
// Every archive entry an unfinished update left pending, of any router.
std::vector<std::filesystem::path> AllPendingRestores(const std::filesystem::path& root);

// A saved calibration that waits for a repair: a pending archive entry, or a saved copy.
struct WaitingCalibration {
  calibration::RouterIdentity owner;  // what its own records say of its router
  std::filesystem::path folder;
  bool archived = false;  // an archive entry (else the saved copy)
};
// Every calibration that waits for a repair, one per router: the archive's pending entries and
// the saved copy in `saved` (left out when its router's entry is pending; empty: none).
std::vector<WaitingCalibration> WaitingCalibrations(const std::filesystem::path& root,
                                                    const std::filesystem::path& saved,
                                                    const config::DownloadServiceConfig& config);

}  // namespace velto::update
