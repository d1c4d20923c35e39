#pragma once

// What the commands that run a whole engine operation (download, repair) need beyond the engine
// session: the package's download.xml copied into a work folder of the command's own with both
// folders written in (the start-up's preparation), and port discovery for the router's resets.

#include <filesystem>
#include <memory>
#include <string>

#include "app/cli.h"
#include "config/download_config.h"
#include "engine/download_service.h"
#include "host/port_discovery.h"
#include "platform/host_devices.h"

namespace velto::app {

// The package the command line uses when none is named: the one built beside the tool, or the
// one it carries, written into the work folder. Empty, with the reason in `error`, when that
// cannot be written (a full disk).
std::filesystem::path DefaultPackageFolder(std::string& error);
// The same where a failure cannot be told yet (a default given before the command runs): the
// work folder all the same, whose missing or damaged files the command then reports.
std::filesystem::path DefaultPackageFolder();

// The package folder a command uses: its own --package, else velto --package, else the default
// package. Empty, with the reason in `error`, when the two options name different folders or the
// default cannot be written.
std::filesystem::path CommandPackage(const CommandContext& ctx, const std::string& own_option,
                                     std::string& error);

// A folder of the command's own under the temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  // What becomes of a folder the program could not remove (it was killed): left for the user
  // to look into, or removed by the next run that makes one of the same kind once the process
  // that made it is gone.
  enum class Leftover { kRemovedByNextRun, kKeptForUser };

  explicit ScratchFolder(const std::string& prefix,
                         Leftover leftover = Leftover::kRemovedByNextRun);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool ok() const { return ok_; }
  // Why there is no folder when the temporary folder cannot be used (else empty).
  const std::string& unusable() const { return unusable_; }
  const std::filesystem::path& path() const { return path_; }
  // Leaves the folder in place when this object ends (for a user who must look into it).
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  std::string unusable_;
  bool ok_ = false;
  bool keep_ = false;
};

// Loads the package's download.xml into the engine with the package folder and the backup
// folder written in; the edited copy lives in `work`. False with `error` when the package is not
// usable.
bool LoadPackageConfig(engine::CDownloadService& engine, const std::filesystem::path& package,
                       const std::filesystem::path& backup, const ScratchFolder& work,
                       std::string& error);

// The package's configuration read straight from its download.xml, with both folders written in:
// enough to check a backup folder against the package's lists. False with `error` when the
// package is not usable.
bool LoadPackageLists(config::DownloadServiceConfig& config, const std::filesystem::path& package,
                      const std::filesystem::path& backup, std::string& error);

// Port discovery over the host's devices the options stand for, for the engine's resets.
class OperationDiscovery {
 public:
  explicit OperationDiscovery(const CommandContext& ctx);
  ~OperationDiscovery();
  OperationDiscovery(const OperationDiscovery&) = delete;
  OperationDiscovery& operator=(const OperationDiscovery&) = delete;
  host::PortFinder* finder() { return &discovery_; }
  host::PortDiscovery& discovery() { return discovery_; }

 private:
  std::unique_ptr<platform::HostDevices> devices_;
  host::PortDiscovery discovery_;
};

}  // namespace velto::app
