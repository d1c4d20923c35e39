#pragma once

// What the commands that run an engine operation share: the package's download.xml copied into a
// work folder of the command's own with both folders written in (the start-up's preparation), the
// engine on the command's ports with port discovery for the resets, and the notifications shown.

#include <filesystem>
#include <memory>
#include <string>

#include "app/cli.h"
#include "engine/download_service.h"
#include "host/port_finder.h"
#include "platform/host_devices.h"

namespace velto::app {

// The package the command line uses when none is named: the one built beside the tool.
std::filesystem::path DefaultPackageFolder();

// A folder of the command's own under the temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  bool ok() const { return ok_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  bool ok_ = false;
};

class EngineSession {
 public:
  EngineSession(CommandContext& ctx, engine::NotifySink& sink);
  ~EngineSession();
  EngineSession(const EngineSession&) = delete;
  EngineSession& operator=(const EngineSession&) = delete;

  // Loads the package's download.xml with the package folder and the backup folder written in.
  // False with `error` when the package is not usable.
  bool LoadPackage(const std::filesystem::path& package_folder,
                   const std::filesystem::path& backup_folder, std::string& error);

  // Probes the router on `port` as the update does before its download; false when it did not
  // answer in any of its protocols.
  bool Probe(int port, std::string& version_text);

  engine::CDownloadService& engine() { return *engine_; }

 private:
  CommandContext& ctx_;
  ScratchFolder work_;
  std::unique_ptr<platform::HostDevices> devices_;
  std::unique_ptr<host::PortFinder> finder_;
  std::unique_ptr<engine::CDownloadService> engine_;
};

}  // namespace velto::app
