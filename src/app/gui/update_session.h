#pragma once

// Everything the dialog's workers run on: the engine on the system's serial ports with the dialog
// as its notification sink, the host's parts (discovery, installers, web query), and the request
// the start-up fills: the package in the work folder under the temporary folder, the calibration
// backup in a folder of its own inside it.

#include <filesystem>
#include <memory>
#include <string>

#include "app/worker_host.h"
#include "engine/download_service.h"
#include "engine/notify.h"
#include "host/work_folder.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "ui/router_workers.h"

namespace velto::gui {

// The backup's folder inside the work folder.
using host::kBackupFolderName;

class UpdateSession {
 public:
  // `temp_folder`: where the work folder lives (empty when the system gives none: preparing it
  // then fails). The clock and the sink outlive the session.
  UpdateSession(const platform::Clock& clock, engine::NotifySink& sink,
                std::filesystem::path temp_folder);
  ~UpdateSession();
  UpdateSession(const UpdateSession&) = delete;
  UpdateSession& operator=(const UpdateSession&) = delete;

  // Writes the package the program carries into the work folder and loads its configuration
  // into the engine; false with the reason.
  bool PrepareWorkFolder(std::string& error);
  ui::RouterWorkers& workers() { return *workers_; }

 private:
  std::filesystem::path temp_folder_;
  std::filesystem::path work_folder_;    // empty without a temporary folder
  std::filesystem::path backup_folder_;  // inside the work folder
  std::unique_ptr<platform::SerialPorts> ports_;
  engine::CDownloadService engine_;
  std::unique_ptr<app::WorkerHost> host_;
  // Last: its threads end before anything they use.
  std::unique_ptr<ui::RouterWorkers> workers_;
};

}  // namespace velto::gui
