#include "app/operation_setup.h"

#include <random>
#include <system_error>
#include <vector>

#include "config/download_config.h"
#include "config/xml_document.h"
#include "host/port_discovery.h"
#include "host/work_folder.h"
#include "platform/package_resources.h"
#include "platform/path_text.h"
#include "platform/process_alive.h"
#include "platform/temp_folder.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;

using platform::PathText;

}  // namespace

fs::path DefaultPackageFolder(std::string& error) {
  // A build tree works on the package built beside it. An installed program writes the package
  // it carries into the work folder, as every start of the dialog does, and works from there.
  std::error_code ec;
#ifdef VELTO_DEFAULT_PACKAGE_DIR
  const fs::path built(VELTO_DEFAULT_PACKAGE_DIR);
  if (fs::exists(built / "download.xml", ec)) return built;
#endif
  const auto package = platform::MakeEmbeddedPackage();
  if (!package) {
    error = "the program carries no package";
    return {};
  }
  const fs::path temp = platform::TemporaryFolder(error);
  if (temp.empty()) return {};
  host::WorkFolder work;
  std::string why;
  if (!host::PrepareWorkFolder(
          *package, temp, [](const std::string&, std::string&) { return true; }, work, why)) {
    error = "cannot write the package into the work folder: " + why;
    return {};
  }
  return work.folder;
}

fs::path DefaultPackageFolder() {
  std::string error;
  const fs::path folder = DefaultPackageFolder(error);
  // The command's error then names the file it could not read there; with no temporary folder
  // it names the package folder it could not find.
  std::string ignored;
  const fs::path temp = platform::TemporaryFolder(ignored);
  return folder.empty() && !temp.empty() ? host::WorkFolderPath(temp) : folder;
}

std::filesystem::path CommandPackage(const CommandContext& ctx, const std::string& own_option,
                                     std::string& error) {
  const std::string& global = ctx.options().package_dir;
  if (!own_option.empty() && !global.empty()) {
    std::error_code ec;
    if (!std::filesystem::equivalent(own_option, global, ec)) {
      error = "--package names two different folders (" + global + " and " + own_option + ")";
      return {};
    }
  }
  if (!own_option.empty()) return own_option;
  if (!global.empty()) return global;
  return DefaultPackageFolder(error);
}

namespace {

// The process id a removable scratch folder's name carries ("<prefix>p<pid>-..."); 0: none.
long OwnerOf(const std::string& name, const std::string& prefix) {
  if (name.rfind(prefix + "p", 0) != 0) return 0;
  long pid = 0;
  for (std::size_t i = prefix.size() + 1; i < name.size() && name[i] != '-'; ++i) {
    if (name[i] < '0' || name[i] > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  return pid;
}

// Removes the folders of this kind that killed runs of this user left behind.
void RemoveLeftovers(const fs::path& temp, const std::string& prefix) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(temp, ec)) {
    const long pid = OwnerOf(e.path().filename().string(), prefix);
    if (pid == 0 || pid == platform::CurrentProcessId() || platform::ProcessAlive(pid)) continue;
    std::error_code ignored;
    if (e.is_symlink(ignored) || !e.is_directory(ignored)) continue;
    if (!platform::OwnedByCurrentUser(e.path().string().c_str())) continue;
    fs::remove_all(e.path(), ignored);
  }
}

}  // namespace

ScratchFolder::ScratchFolder(const std::string& prefix, Leftover leftover) {
  std::random_device random;
  std::error_code ec;
  const fs::path temp = platform::TemporaryFolder(unusable_);
  std::string marked = prefix;
  if (leftover == Leftover::kRemovedByNextRun && !temp.empty()) {
    RemoveLeftovers(temp, prefix);
    marked += "p" + std::to_string(platform::CurrentProcessId()) + "-";
  }
  for (int attempt = 0; attempt < 8 && !ok_ && !ec && !temp.empty(); ++attempt) {
    path_ = temp / (marked + std::to_string(random()) + "-" + std::to_string(random()));
    // create_directory is false when the name is taken: never reuse someone else's folder.
    ok_ = fs::create_directory(path_, ec) && !ec;
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  if (ok_ && !keep_) fs::remove_all(path_, ec);
}

namespace {

// Reads the package's download.xml; false with what stops it (the file's reason, not a guess).
bool LoadPackageXml(config::CXmlDocument& doc, const fs::path& package, std::string& error) {
  const fs::path xml = package / "download.xml";
  if (doc.LoadFile(PathText(xml))) return true;
  error = doc.file_error() ? "cannot read " + PathText(xml) + ": " + doc.file_error()->reason
                           : PathText(xml) + " is not well formed: " + doc.report();
  return false;
}

}  // namespace

bool LoadPackageConfig(engine::CDownloadService& engine, const fs::path& package,
                       const fs::path& backup, const ScratchFolder& work, std::string& error) {
  if (!work.ok()) {
    error = "cannot create a work folder in the temporary folder";
    return false;
  }
  config::CXmlDocument doc;
  if (!LoadPackageXml(doc, package, error)) return false;
  std::error_code ec;
  if (!config::WritePackageFolders(doc, PathText(fs::absolute(package, ec)),
                                   PathText(fs::absolute(backup, ec)))) {
    error = PathText(package / "download.xml") +
            " is not a package configuration (it has no DOWNLOADBL)";
    return false;
  }
  // Its own failure, said as it is: a full temporary folder is not a bad package.
  const fs::path work_xml = work.path() / "download.xml";
  std::string why;
  if (!doc.SaveFile(PathText(work_xml), why)) {
    error = "cannot prepare the package's configuration in the work folder: " + why;
    return false;
  }
  if (!engine.LoadConfig(PathText(work_xml)) || !engine.config().valid) {
    error =
        "the package in " + PathText(package) + " is not usable: " +
        (engine.config().error.empty() ? "its configuration is not valid" : engine.config().error);
    return false;
  }
  return true;
}

bool LoadPackageLists(config::DownloadServiceConfig& config, const fs::path& package,
                      const fs::path& backup, std::string& error) {
  config::CXmlDocument doc;
  if (!LoadPackageXml(doc, package, error)) return false;
  if (!config::WritePackageFolders(doc, PathText(package), PathText(backup))) {
    error = PathText(package / "download.xml") + " has no DOWNLOADBL section";
    return false;
  }
  if (!config.Load(doc) || !config.valid) {
    error = "the package in " + PathText(package) + " is not valid: " + config.error;
    return false;
  }
  return true;
}

OperationDiscovery::OperationDiscovery(const CommandContext& ctx)
    : devices_(ctx.MakeHostDevices()), discovery_(*devices_, host::UsbDeviceTable::LoadDefault()) {
  // The router keeps its place while it re-enumerates: its ports are looked for there.
  ctx.KeepToRouterLocation(discovery_);
  if (ctx.options().device.empty()) discovery_.FollowRouterOn(ctx.port_number());
}

OperationDiscovery::~OperationDiscovery() = default;

}  // namespace velto::app
