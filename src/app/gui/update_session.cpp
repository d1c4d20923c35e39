#include "update_session.h"

#include "host/work_folder.h"
#include "platform/host_devices.h"
#include "platform/package_resources.h"
#include "platform/path_text.h"

namespace velto::gui {

UpdateSession::UpdateSession(const platform::Clock& clock, engine::NotifySink& sink,
                             std::filesystem::path temp_folder)
    : temp_folder_(std::move(temp_folder)),
      ports_(platform::MakeSystemSerialPorts()),
      engine_(*ports_, clock) {
  engine_.SetSink(&sink);
  if (!temp_folder_.empty()) {
    work_folder_ = host::WorkFolderPath(temp_folder_);
    backup_folder_ = work_folder_ / kBackupFolderName / "";
  }
  // The installers' lines are for whoever reads the debugger output: the dialog's state line
  // belongs to the workers' own hints.
  host_ = std::make_unique<app::WorkerHost>(
      engine_, platform::MakeSystemHostDevices(), std::string(), work_folder_, clock,
      [this](const std::string& line) { engine_.SendTrace(0, line); });
  engine::DownloadRequest request;
  request.version_folder = work_folder_;
  request.nv_folder = backup_folder_;
  workers_ = std::make_unique<ui::RouterWorkers>(host_->Parts(&sink), request);
}

UpdateSession::~UpdateSession() {
  workers_.reset();
  host_.reset();
  engine_.SetSink(nullptr);
}

bool UpdateSession::PrepareWorkFolder(std::string& error) {
  auto package = platform::MakeEmbeddedPackage();
  host::WorkFolder work;
  return host::PrepareWorkFolder(
      *package, temp_folder_,
      [this](const std::string& file, std::string& why) {
        // A backup is put in place by replacing its folder as a whole, which must never take
        // the package with it: the backup gets a folder of its own, and download.xml names it.
        if (!platform::FitsPathField(backup_folder_, "the backup folder", why)) return false;
        std::error_code ec;
        std::filesystem::create_directories(backup_folder_, ec);
        if (ec) {
          why = "cannot create " + platform::PathText(backup_folder_) + ": " + ec.message();
          return false;
        }
        const std::u8string text(file.begin(), file.end());
        if (!host::PrepareConfigFile(std::filesystem::path(text), work_folder_, backup_folder_,
                                     why)) {
          return false;
        }
        if (engine_.LoadConfig(file) && engine_.config().valid) return true;
        why = engine_.config().error;
        return false;
      },
      work, error);
}

}  // namespace velto::gui
