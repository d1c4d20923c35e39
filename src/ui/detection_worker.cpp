// The detection worker: looks for the router every two seconds and tells the front end its port
// and version.
#include "engine/router_waits.h"
#include "ui/router_workers.h"

namespace velto::ui {

void RouterWorkers::StartDetection() {
  if (detection_.joinable()) return;  // started once per program run
  detection_running_ = true;          // before the thread runs, so a waiter never misses it
  detection_ = std::thread([this] { DetectionWorker(); });
}

void RouterWorkers::StopDetection() {
  stop_detection_ = true;
}

void RouterWorkers::JoinDetection() {
  if (detection_.joinable()) detection_.join();
}

void RouterWorkers::DetectionWorker() {
  detection_running_ = true;
  bool last_seen = false;  // the previous cycle saw a USB disk or a registry port
  for (bool first = true; !stop_detection_; first = false) {
    DetectionCycle(first, last_seen);
    if (stop_detection_) break;
    PauseDetection(2000);
  }
  detection_running_ = false;
}

void RouterWorkers::DetectionCycle(bool first, bool& last_seen) {
  if (first) parts_.installers.InstallOldDrivers();
  parts_.discovery.RescanDevices();
  if (!last_seen) parts_.installers.RunStorageModeSwitch();
  const bool usb_seen = parts_.discovery.IsUsbDiskPresent();
  int found = 0;
  bool registry_found = false;
  // A router that waits in its download mode (boot loader or flash programmer) answers no
  // version request: it is told apart by its port's role, for a front end that can repair it.
  int download = 0;
  // Without a named port, only the ports of the router at the location kept to (all of them when
  // none is kept).
  const auto ports =
      parts_.pinned_port != 0 ? parts_.discovery.Ports() : parts_.discovery.RouterPorts();
  if (parts_.pinned_port != 0) {
    // The port the user named, and only while it is present.
    for (const auto& port : ports ? *ports : std::vector<host::DiscoveredPort>{}) {
      if (port.number != parts_.pinned_port) continue;
      if (port.role == host::PortRole::kDownload) {
        download = port.number;
      } else {
        registry_found = true;
        found = port.number;
      }
    }
  } else {
    registry_found = parts_.discovery.FindDiagPortInRegistry(found);
    for (const auto& port : ports ? *ports : std::vector<host::DiscoveredPort>{}) {
      if (port.role == host::PortRole::kDownload && port.number != 0) {
        download = port.number;
        break;
      }
    }
  }
  if (registry_found) request_.port = found;
  last_seen = usb_seen || registry_found;
  {
    std::lock_guard lock(texts_mu_);
    sighting_.download_port = download;
  }

  if (last_seen) {
    if (stop_detection_) return;
    if (request_.port != 0) {
      const std::string label = PortName(request_.port);
      {
        std::lock_guard lock(texts_mu_);
        sighting_.port = request_.port;
        sighting_.port_label = label;
      }
      if (parts_.engine.OpenChannelPort(request_.channel, request_.port)) {
        const std::string imei = parts_.engine.ReadImeiText(request_.channel);
        std::string first_version, ninth_version;
        parts_.engine.ReadDisplayVersions(request_.channel, first_version, ninth_version);
        std::lock_guard lock(texts_mu_);
        sighting_.imei = imei;
        sighting_.version_text = first_version;
        sighting_.version_key = ninth_version;
      }
      device_ready_ = true;
      std::lock_guard lock(texts_mu_);
      sighting_.device_ready = true;
    } else if (parts_.web != nullptr) {
      parts_.web->FindRouterAddress();
      const auto text = parts_.web->QueryWebVersion();
      std::lock_guard lock(texts_mu_);
      // A failed query is shown as such, and tells nothing of the router.
      sighting_.version_text = text ? *text : host::kWebVersionFailedText;
      if (text && !text->empty()) {
        sighting_.version_key = parts_.web->version_key();
        sighting_.imei = parts_.web->imei();
      }
    }
  } else {
    {
      std::lock_guard lock(texts_mu_);
      sighting_.port_label.clear();
      sighting_.version_text.clear();
      sighting_.version_key.clear();
    }
    PauseDetection(1000);
  }

  RouterSighting now = Sighting();
  Send(engine::NotifyKind::kVersionLabel, 0, now.version_text);
  Send(engine::NotifyKind::kPortLabel, 0, now.port_label);
  std::lock_guard lock(texts_mu_);
  ++sighting_.cycles;
}

void RouterWorkers::PauseDetection(std::uint32_t ms) {
  // The pause between cycles ends early when the front end asks detection to stop: an update
  // waiting to begin never waits for the rest of a pause.
  engine::WaitBound(parts_.clock, parts_.clock.Scaled(ms)).Until([this] {
    return stop_detection_.load();
  });
}

std::string RouterWorkers::PortName(int number) const {
  return parts_.port_name ? parts_.port_name(number) : "COM" + std::to_string(number);
}

RouterSighting RouterWorkers::Sighting() const {
  std::lock_guard lock(texts_mu_);
  return sighting_;
}

}  // namespace velto::ui
