#pragma once

// What the detection and update workers run on besides the engine, built the same way for the
// command line and the dialog: port discovery over the host's devices (also the engine's port
// finder for the router's resets), the launcher and network of where the tool runs (the system's,
// or a device directory's), the web query and the installers of the package's programs.

#include <filesystem>
#include <memory>
#include <string>

#include "engine/download_service.h"
#include "engine/notify.h"
#include "host/installers.h"
#include "host/port_discovery.h"
#include "host/web_version.h"
#include "platform/clock.h"
#include "platform/host_devices.h"
#include "platform/network.h"
#include "platform/program_launcher.h"
#include "ui/router_workers.h"

namespace velto::app {

class WorkerHost {
 public:
  // `device_dir`: empty for the system's own launcher and network. `package_folder`: where the
  // package's programs are. `status`: the installers' lines for the user. The engine and the
  // clock outlive this object. `channel`: -1 makes the discovery the engine's shared port finder;
  // a channel number makes it that channel's own, for one of several routers updated at once.
  WorkerHost(engine::CDownloadService& engine, std::unique_ptr<platform::HostDevices> devices,
             const std::string& device_dir, const std::filesystem::path& package_folder,
             const platform::Clock& clock, host::StatusLine status, int channel = -1);
  ~WorkerHost();
  WorkerHost(const WorkerHost&) = delete;
  WorkerHost& operator=(const WorkerHost&) = delete;

  // The workers' parts; `sink` receives the workers' own notifications.
  ui::WorkerParts Parts(engine::NotifySink* sink);
  // The discovery the workers and the engine's resets look for the router with.
  host::PortDiscovery& discovery() { return discovery_; }

 private:
  engine::CDownloadService& engine_;
  int channel_;
  const platform::Clock& clock_;
  std::unique_ptr<platform::HostDevices> devices_;
  host::PortDiscovery discovery_;
  std::unique_ptr<platform::ProgramLauncher> launcher_;
  std::unique_ptr<platform::Network> network_;
  host::WebVersionQuery web_;
  std::unique_ptr<host::Installers> installers_;
};

}  // namespace velto::app
