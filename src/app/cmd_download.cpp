// velto download / velto repair --from DIR: the engine's download of a router that is already
// prepared, and the repair of a router from a saved calibration backup.
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>

#include "app/cli.h"
#include "app/engine_session.h"
#include "calibration/backup_folder.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;

std::string PathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path Utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Shows the engine's notifications as plain lines on standard error and keeps the last
// message, for the command's final line.
class LineSink final : public engine::NotifySink {
 public:
  explicit LineSink(bool verbose) : verbose_(verbose) {}
  void Notify(const engine::Notification& n) override {
    using engine::NotifyKind;
    if (n.kind == NotifyKind::kProgress) {
      if (n.value / 10 != last_decile_) {
        last_decile_ = n.value / 10;
        std::cerr << n.value << "%\n";
      }
      return;
    }
    const std::string text = n.key.empty() ? n.text : n.key + (n.text.empty() ? "" : ": " + n.text);
    if (text.empty()) return;
    if (n.kind == NotifyKind::kTrace && (!n.key.empty() || n.text.find("CDownloadService") != 0)) {
      last_message_ = text;
    }
    if (verbose_ || n.key.rfind("ID_ERROR_", 0) == 0) std::cerr << text << '\n';
  }
  const std::string& last_message() const { return last_message_; }

 private:
  bool verbose_;
  int last_decile_ = -1;
  std::string last_message_;
};

// Where a download keeps the backup it takes when none is named: a new folder of the
// calibration archive, which the tool never deletes.
fs::path DefaultBackupFolder() {
  fs::path root;
#ifdef _WIN32
  if (const char* local = std::getenv("LOCALAPPDATA"); local && *local) {
    root = fs::path(local) / "VeltoUpdate" / "calibration";
  }
#else
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    root = fs::path(data) / "velto" / "calibration";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    root = fs::path(home) / ".local" / "share" / "velto" / "calibration";
  }
#endif
  if (root.empty()) root = fs::temp_directory_path() / "velto-calibration";
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm parts{};
#ifdef _WIN32
  gmtime_s(&parts, &now);
#else
  gmtime_r(&now, &parts);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "download-%Y%m%d-%H%M%S", &parts);
  return root / stamp;
}

struct OperationOptions {
  std::string package;
  std::string folder;  // download: --backup-to; repair: --from
};

int Finish(CommandContext& ctx, nlohmann::ordered_json result, bool ok, const std::string& human) {
  result["ok"] = ok;
  ctx.Print(result, human);
  return ok ? kExitOk : kExitFailure;
}

int Refuse(CommandContext& ctx, nlohmann::ordered_json result, const std::string& error) {
  result["error"] = error;
  return Finish(ctx, std::move(result), false, "error: " + error + "\n");
}

int RunDownload(CommandContext& ctx, const OperationOptions& options) {
  nlohmann::ordered_json result;
  result["command"] = "download";
  std::string problem;
  if (!ctx.CheckPortSelected(problem)) {
    std::cerr << "velto download: " << problem << '\n';
    return kExitUsage;
  }
  const fs::path backup = options.folder.empty() ? DefaultBackupFolder() : Utf8Path(options.folder);
  result["backup"] = PathText(backup);
  std::error_code ec;
  fs::create_directories(backup, ec);
  if (ec || !fs::is_directory(backup, ec)) {
    return Refuse(ctx, result, "cannot create the backup folder " + PathText(backup));
  }
  // The backup replaces the folder as a whole: a folder with anything else in it is not ours.
  if (std::string why; !calibration::HoldsOnlyBackupFiles(backup, why)) {
    return Refuse(ctx, result, why);
  }

  LineSink sink(ctx.options().verbose);
  EngineSession session(ctx, sink);
  std::string error;
  const fs::path package =
      options.package.empty() ? DefaultPackageFolder() : Utf8Path(options.package);
  if (!session.LoadPackage(package, backup, error)) return Refuse(ctx, result, error);

  engine::DownloadRequest request;
  request.port = ctx.port_number();
  request.channel = ctx.options().channel;
  request.mode = static_cast<std::int32_t>(engine::ActionMode::kDownload);
  request.do_backup = 1;
  request.version_folder = package;
  request.nv_folder = backup;
  std::string version;
  if (!session.Probe(request.port, version)) {
    return Refuse(ctx, result, "the router did not answer on " + ctx.port_label());
  }
  const bool ok = session.engine().Download(request) == 0;
  result["port"] = request.port;
  if (ok) {
    return Finish(ctx, result, true,
                  "The router is updated; its calibration backup is in " + PathText(backup) + "\n");
  }
  result["error"] = sink.last_message();
  return Finish(ctx, result, false,
                "error: the update failed: " + sink.last_message() + "\nThe calibration backup " +
                    "taken before it is in " + PathText(backup) +
                    "; `velto repair --from` that folder restores it.\n");
}

int RunRepair(CommandContext& ctx, const OperationOptions& options) {
  nlohmann::ordered_json result;
  result["command"] = "repair";
  std::string problem;
  if (!ctx.CheckPortSelected(problem)) {
    std::cerr << "velto repair: " << problem << '\n';
    return kExitUsage;
  }
  const fs::path from = Utf8Path(options.folder);
  result["from"] = PathText(from);

  // The engine removes the folder it restored from: it gets a copy, and the user's folder stays
  // as it is whatever happens.
  ScratchFolder copy_parent("velto-repair-");
  const fs::path copy = copy_parent.path() / "backup";
  std::string error;
  if (!copy_parent.ok() || !calibration::CopyBackupFolder(from, copy, error)) {
    return Refuse(ctx, result,
                  error.empty() ? "cannot make a working copy of " + PathText(from) : error);
  }

  LineSink sink(ctx.options().verbose);
  EngineSession session(ctx, sink);
  const fs::path package =
      options.package.empty() ? DefaultPackageFolder() : Utf8Path(options.package);
  if (!session.LoadPackage(package, copy, error)) return Refuse(ctx, result, error);

  engine::DownloadRequest request;
  request.port = ctx.port_number();
  request.channel = ctx.options().channel;
  request.mode = static_cast<std::int32_t>(engine::ActionMode::kRepair);
  request.do_backup = 0;
  request.version_folder = package;
  request.nv_folder = copy;
  std::string version;
  if (!session.Probe(request.port, version)) {
    return Refuse(ctx, result, "the router did not answer on " + ctx.port_label());
  }
  const bool ok = session.engine().Download(request) == 0;
  result["port"] = request.port;
  if (ok) {
    return Finish(
        ctx, result, true,
        "The router is repaired and its calibration restored from " + PathText(from) + "\n");
  }
  result["error"] = sink.last_message();
  return Finish(ctx, result, false,
                "error: the repair failed: " + sink.last_message() + "\n" + PathText(from) +
                    " is unchanged.\n");
}

}  // namespace

void RegisterDownloadCommand(CLI::App& app, CommandRunner& runner) {
  auto download_options = std::make_shared<OperationOptions>();
  auto* download = app.add_subcommand(
      "download", "Back up, flash and restore a router that is already prepared for its update");
  download->add_option("--package", download_options->package,
                       "Package folder holding download.xml (default: the built package)");
  download->add_option("--backup-to", download_options->folder,
                       "Folder for the calibration backup (default: a new folder of the archive)");
  download->callback([&runner, download_options] {
    runner = [download_options](CommandContext& ctx) {
      return RunDownload(ctx, *download_options);
    };
  });

  auto repair_options = std::make_shared<OperationOptions>();
  auto* repair = app.add_subcommand(
      "repair", "Flash a router that waits in its download mode and restore a saved backup");
  repair->add_option("--from", repair_options->folder, "The saved calibration backup folder")
      ->required();
  repair->add_option("--package", repair_options->package,
                     "Package folder holding download.xml (default: the built package)");
  repair->callback([&runner, repair_options] {
    runner = [repair_options](CommandContext& ctx) { return RunRepair(ctx, *repair_options); };
  });
}

}  // namespace velto::app
