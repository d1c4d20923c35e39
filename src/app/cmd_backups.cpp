// velto backups: what the calibration archive holds. Every backup an update took before it
// flashed a router is kept there, one folder per router and time; this lists them with what their
// manifests say and whether each is still whole, so a technician can pick one for a repair.
#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>

#include "app/cli.h"
#include "app/operation_setup.h"
#include "calibration/backup_folder.h"
#include "update/saved_backup.h"

namespace velto::app {
namespace {

namespace fs = std::filesystem;

struct BackupsOptions {
  std::string archive;  // empty: the user's archive
  std::string package;  // empty: the default package
};

struct ArchiveEntry {
  fs::path path;
  std::string router;
  std::string time;
  std::string first_version;
  bool whole = false;
  bool pending = false;  // an update flashed its router and has not yet put it back
  std::string problem;   // the first reason it is not whole
};

// What a technician reads of an entry first.
std::string StateOf(const ArchiveEntry& e) {
  if (!e.whole) return "damaged";
  return e.pending ? "restore pending" : "complete";
}

std::vector<fs::path> SortedFolders(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    // An entry's own folders only: a link could lead anywhere.
    if (e.is_directory(ec) && !e.is_symlink(ec) && e.path().filename().string()[0] != '.') {
      out.push_back(e.path());
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

ArchiveEntry Describe(const fs::path& folder, const config::DownloadServiceConfig& config) {
  ArchiveEntry entry;
  entry.path = folder;
  entry.time = folder.filename().string();
  const auto check = calibration::CheckBackupFolder(folder, config, 0, true);
  entry.whole = check.ok;
  if (!check.problems.empty()) entry.problem = check.problems.front();
  // The router its own records name, as the archive files it; else what its label says; else
  // its folder's name ("unidentified", or "unknown-router" from earlier versions).
  entry.router = update::BackupContentImei(folder);
  if (entry.router.empty() && check.manifest) entry.router = check.manifest->imei;
  if (entry.router.empty()) entry.router = folder.parent_path().filename().string();
  if (check.manifest) {
    if (!check.manifest->created.empty()) entry.time = check.manifest->created;
    entry.first_version = check.manifest->versions[0];
  }
  return entry;
}

int RunBackups(CommandContext& ctx, const BackupsOptions& o) {
  const fs::path root = o.archive.empty() ? ctx.ArchiveRoot() : fs::path(o.archive);
  nlohmann::ordered_json result;
  result["archive"] = root.string();
  config::DownloadServiceConfig config;
  std::string error;
  const fs::path package = CommandPackage(ctx, o.package, error);
  // An archive named on the command line that is not there is a mistake (a typo), not an empty
  // archive; the user's own is simply not made yet before the first update.
  std::error_code ec;
  if (!o.archive.empty() && !fs::is_directory(root, ec)) {
    ctx.AddResult(result);
    return ctx.Fail(kExitNoInput, "the archive folder " + root.string() + " does not exist");
  }
  if (root.empty() || package.empty() || !LoadPackageLists(config, package, root, error)) {
    if (root.empty()) error = "no folder for the calibration archive (no user data folder is set)";
    ctx.AddResult(result);
    return ctx.Fail(kExitFailure, error);
  }

  std::vector<ArchiveEntry> entries;
  const auto pending = update::AllPendingRestores(root);
  for (const auto& router : SortedFolders(root)) {
    for (const auto& time : SortedFolders(router)) {
      entries.push_back(Describe(time, config));
      entries.back().pending = std::any_of(pending.begin(), pending.end(), [&](const fs::path& p) {
        return fs::equivalent(p, time, ec);
      });
    }
  }

  nlohmann::ordered_json list = nlohmann::json::array();
  std::ostringstream human;
  human << "Calibration archive: " << root.string() << '\n';
  if (entries.empty()) {
    human << "(no backups yet)\n";
  } else {
    human << std::left << std::setw(16) << "ROUTER" << ' ' << std::setw(21) << "TIME" << ' '
          << std::setw(16) << "VERSION" << ' ' << "STATE\n";
  }
  for (const auto& e : entries) {
    list.push_back({{"router", e.router},
                    {"time", e.time},
                    {"version", e.first_version},
                    {"whole", e.whole},
                    {"state", StateOf(e)},
                    {"problem", e.problem},
                    {"path", e.path.string()}});
    human << std::left << std::setw(16) << e.router << ' ' << std::setw(21) << e.time << ' '
          << std::setw(16) << (e.first_version.empty() ? "-" : e.first_version) << ' '
          << (e.whole ? StateOf(e) : "DAMAGED: " + e.problem) << "\n  " << e.path.string() << '\n';
  }
  result["backups"] = list;
  ctx.Print(result, human.str());
  return kExitOk;
}

}  // namespace

void RegisterBackupsCommand(CLI::App& app, CommandRunner& runner) {
  auto options = std::make_shared<BackupsOptions>();
  auto* backups = app.add_subcommand(
      "backups", "List the calibration archive: every backup taken before a flash, per router");
  backups->add_option("--archive", options->archive,
                      "Archive folder (default: the user's data folder)");
  backups->add_option("--package", options->package,
                      "Firmware package folder whose lists check each backup");
  backups->callback([&runner, options] {
    runner = [options](CommandContext& ctx) { return RunBackups(ctx, *options); };
  });
}

}  // namespace velto::app
