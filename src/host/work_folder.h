#pragma once

// The work folder: a folder under the user's temporary folder into which the package is written
// at every start, with its download.xml pointed at the folder, before the configuration is loaded.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/package_resources.h"

namespace velto::host {

inline constexpr std::string_view kWorkFolderName = "VeltoUpdate";

struct WorkFolder {
  std::filesystem::path folder;       // ends with a separator
  std::filesystem::path config_file;  // folder + download.xml
};

// The calibration backup's own folder inside the work folder. A backup is put in place by
// replacing its folder as a whole, which must never take the package with it.
inline constexpr char kBackupFolderName[] = "backup";

// The temporary folder followed by VeltoUpdate and a separator.
std::filesystem::path WorkFolderPath(const std::filesystem::path& temp_folder);

// Creates the work folder under `temp_folder`, or accepts it, only as this user's own
// (platform::MakePrivateFolder: never a link, another user's folder or one others may write
// into); its path (WorkFolderPath), or empty with `error` naming the folder and what to do.
std::filesystem::path MakeWorkFolder(const std::filesystem::path& temp_folder, std::string& error);
// The same for the backup folder inside it (and the work folder first): its path, without a
// trailing separator, or empty with `error`.
std::filesystem::path MakeBackupFolder(const std::filesystem::path& temp_folder,
                                       std::string& error);

// Writes one package file, byte for byte, replacing what was there: the bytes go into a new file
// that is then renamed over the name, so a link of that name is replaced, never written through,
// and no existing file is opened for writing. A file that could not be written whole leaves no
// file of that name (not even an earlier one); `error` names it with the system's reason.
bool ExtractResource(platform::PackageResources& package, int id,
                     const std::filesystem::path& folder, std::string_view name,
                     std::string& error);
// The twenty files in table order; stops at the first that fails.
bool ExtractPackage(platform::PackageResources& package, const std::filesystem::path& folder,
                    std::string& error);
// Writes both folders into download.xml (ITEM_VERSIONFILE_PATH, ITEM_NVFILE_PATH). A file that
// does not load, is not well formed or cannot be saved fails.
bool PrepareConfigFile(const std::filesystem::path& config_file,
                       const std::filesystem::path& version_folder,
                       const std::filesystem::path& nv_folder, std::string& error);

// Loads the prepared download.xml (the engine's LoadConfig); false with the reason.
using ConfigLoader = std::function<bool(const std::string& config_file, std::string& error)>;

// Creates or reuses the work folder under `temp_folder`, writes the package into it, prepares
// download.xml and has `load` read it. The request's start values are then port 0, channel 0,
// mode 0, backup on, and both folders the work folder (DownloadRequest's defaults plus `folder`).
bool PrepareWorkFolder(platform::PackageResources& package,
                       const std::filesystem::path& temp_folder, const ConfigLoader& load,
                       WorkFolder& out, std::string& error);

}  // namespace velto::host
