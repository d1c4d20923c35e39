/*
 * Builds what the detection and update workers need, and lends the port discovery to the engine
 * for as long as the object lives. The constructor picks the system's launcher and network, or a
 * device directory's, according to device_dir. It derives the installers' serial IDs and
 * mode-switch targets from the discovery's device table. It then registers the discovery as the
 * port finder, either for the whole engine or for one channel. The destructor clears that same
 * registration, so the engine keeps no pointer to a destroyed discovery. Parts hands out these
 * members by reference.
 */
#include "app/worker_host.h"

#include <utility>
#include <vector>

#include "platform/devdir/host_services.h"
#include "update/saved_backup.h"

namespace velto::app {
// Members are initialized in declaration order, and that order matters: discovery_ needs
// *devices_, and web_ needs *network_, which are declared before them.
WorkerHost::WorkerHost(engine::CDownloadService& engine,
                       std::unique_ptr<platform::HostDevices> devices,
                       const std::string& device_dir, const std::filesystem::path& package_folder,
                       const platform::Clock& clock, host::StatusLine status, int channel)
    : engine_(engine),
      channel_(channel),
      clock_(clock),
      devices_(std::move(devices)),
      discovery_(*devices_, host::UsbDeviceTable::LoadDefault()),
      launcher_(device_dir.empty() ? platform::MakeSystemLauncher()
                                   : platform::devdir::MakeDeviceDirLauncher(device_dir)),
      network_(device_dir.empty() ? platform::MakeSystemNetwork()
                                  : platform::devdir::MakeDeviceDirNetwork(device_dir)),
      web_(*network_, clock) {
  std::vector<host::UsbId> serial_ids;
  for (const auto& d : discovery_.table().devices()) serial_ids.push_back(d.id);
  std::vector<host::ModeSwitchTarget> switches;
  // Each storage entry pairs its USB ID with the message that switches it into another mode.
  for (const auto& s : discovery_.table().storage()) switches.push_back({s.id, s.switch_message});
  installers_ = host::MakeInstallers(*launcher_, package_folder, device_dir, clock,
                                     std::move(status), std::move(serial_ids), std::move(switches));
  if (channel_ < 0) {
    engine_.SetPortFinder(&discovery_);
  } else {
    engine_.Session(channel_).SetPortFinder(&discovery_);
  }
}

// The channel test must match the constructor's, so the registration that gets cleared is the one
// that was set.
WorkerHost::~WorkerHost() {
  if (channel_ < 0) {
    engine_.SetPortFinder(nullptr);
  } else {
    engine_.Session(channel_).SetPortFinder(nullptr);
  }
}

ui::WorkerParts WorkerHost::Parts(engine::NotifySink* sink) {
  return ui::WorkerParts{
      engine_, discovery_, *installers_, &web_, clock_, sink, update::DefaultArchiveRoot()};
}

}  // namespace velto::app
