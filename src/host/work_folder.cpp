/*
 * Prepares the folder the engine's configuration is loaded from: a private work folder under the
 * temporary folder, the package files extracted into it in table order, and download.xml rewritten
 * to point at it before the caller's loader reads it. PrepareWorkFolder runs these steps in that
 * order and stops at the first failure, filling `out` only when all succeeded.
 */
#include "host/work_folder.h"

#include "config/download_config.h"
#include "config/xml_document.h"
#include "host/package_table.h"
#include "platform/durable_file.h"
#include "platform/path_text.h"
#include "platform/private_folder.h"

namespace velto::host {
namespace fs = std::filesystem;

namespace {

using platform::FitsPathField;
using platform::PathText;
using platform::Utf8Path;

}  // namespace

fs::path WorkFolderPath(const fs::path& temp_folder) {
  // Appending an empty element leaves a trailing separator: "/tmp" gives "/tmp/VeltoUpdate/".
  return temp_folder / Utf8Path(kWorkFolderName) / "";
}

fs::path MakeWorkFolder(const fs::path& temp_folder, std::string& error) {
  if (temp_folder.empty()) {
    error = "no temporary folder";
    return {};
  }
  const fs::path folder = WorkFolderPath(temp_folder);
  if (!FitsPathField(folder, "the work folder", error)) return {};
  // Because the path ends with a separator, parent_path() is the work folder itself without it,
  // "/tmp/VeltoUpdate", not the temporary folder.
  if (!platform::MakePrivateFolder(folder.parent_path(), error)) return {};
  return folder;
}

fs::path MakeBackupFolder(const fs::path& temp_folder, std::string& error) {
  const fs::path work = MakeWorkFolder(temp_folder, error);
  if (work.empty()) return {};
  // The work path ends with a separator, so this gives "/tmp/VeltoUpdate/backup" with none at its
  // end.
  const fs::path backup = work / kBackupFolderName;
  if (!platform::MakePrivateFolder(backup, error)) return {};
  return backup;
}

bool ExtractResource(platform::PackageResources& package, int id, const fs::path& folder,
                     std::string_view name, std::string& error) {
  const std::string label = std::string(name) + " (package file " + std::to_string(id) + ")";
  // The name is refused before any path is built from it.
  if (!config::IsPlainFileName(name)) {
    error = std::string(name) + " is not a plain file name";
    return false;
  }
  const fs::path file = folder / Utf8Path(name);
  if (!FitsPathField(file, "the path of " + std::string(name), error)) return false;
  const auto bytes = package.Find(id);
  if (!bytes) {
    const std::string problem = package.FindProblem();
    // The package's own reason is preferred; only when it gives none does the error name the
    // missing file and its id.
    error = problem.empty() ? "the package lacks " + label : problem;
    return false;
  }
  if (!platform::WriteFileReplacing(file, *bytes, platform::Flush::kNone, error)) {
    // A file of an earlier package must not stay beside the new ones, where every check of the
    // folder would take it for this package's: leave no file rather than the wrong one.
    std::error_code ec;
    fs::remove(file, ec);
    return false;
  }
  return true;
}

bool ExtractPackage(platform::PackageResources& package, const fs::path& folder,
                    std::string& error) {
  for (const auto& file : kPackageFiles) {
    // Files written before a failure stay in the folder.
    if (!ExtractResource(package, file.id, folder, file.name, error)) return false;
  }
  return true;
}

bool PrepareConfigFile(const fs::path& config_file, const fs::path& version_folder,
                       const fs::path& nv_folder, std::string& error) {
  config::CXmlDocument doc;
  const std::string path = PathText(config_file);
  if (!doc.LoadFile(path)) {
    error = "the package's download.xml " + path +
            (doc.file_error() ? " cannot be read: " + doc.file_error()->reason
                              : " is not well formed: " + doc.report());
    return false;
  }
  if (!config::WritePackageFolders(doc, PathText(version_folder), PathText(nv_folder))) {
    return true;  // no DOWNLOADBL: nothing to point anywhere; the load decides
  }
  if (!doc.SaveFile(path, error)) return false;
  return true;
}

bool PrepareWorkFolder(platform::PackageResources& package, const fs::path& temp_folder,
                       const ConfigLoader& load, WorkFolder& out, std::string& error) {
  if (!load) {
    error = "nobody to load the configuration";
    return false;
  }
  const fs::path folder = MakeWorkFolder(temp_folder, error);
  if (folder.empty()) return false;
  if (!ExtractPackage(package, folder, error)) return false;
  const fs::path config_file = folder / "download.xml";
  // The version folder and the NV folder are both the work folder itself.
  if (!PrepareConfigFile(config_file, folder, folder, error)) return false;
  std::string why;
  // The loader's reason is appended only when it gave one.
  if (!load(PathText(config_file), why)) {
    error = "the configuration " + PathText(config_file) + " does not load" +
            (why.empty() ? std::string() : ": " + why);
    return false;
  }
  // `out` is left untouched on every failure path.
  out.folder = folder;
  out.config_file = config_file;
  return true;
}

}  // namespace velto::host
