// A backup killed at any point (SIGKILL, as a crash or a pulled plug would stop it) leaves either
// the previous whole backup or the new whole one: never a folder a restore would take as whole
// when it is not.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "engine/download_service.h"
#include "support/calibration_fixture.h"

extern char** environ;

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

std::string Join(const std::vector<std::int32_t>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + std::to_string(items[i]);
  return out;
}

class KilledBackup : public CalibrationSimFixture {
 protected:
  // A package folder whose download.xml carries the fixture's (cut) lists; the images are links
  // to the sample package's.
  fs::path MakePackage() {
    const fs::path pkg = root() / "pkg";
    fs::create_directories(pkg);
    for (const auto& entry : fs::directory_iterator(package_folder())) {
      if (entry.path().filename() != "download.xml" && entry.is_regular_file()) {
        fs::create_symlink(entry.path(), pkg / entry.path().filename());
      }
    }
    std::ifstream in(package_folder() / "download.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::string xml = text.str();
    const auto& cfg = engine().config();
    auto replace = [&](const std::string& tag, const std::string& value) {
      const std::regex item("<" + tag + ">[^<]*</" + tag + ">");
      xml = std::regex_replace(xml, item, "<" + tag + ">" + value + "</" + tag + ">");
    };
    replace("ITEM_RFNV", Join(cfg.rf_nv_items));
    replace("ITEM_LOCKNV", Join(cfg.lock_nv_items));
    replace("ITEM_EFS_RFNV", Join(cfg.efs_rf_items));
    std::ofstream(pkg / "download.xml") << xml;
    return pkg;
  }

  // Marks this run's calibration so that a folder mixing two runs shows.
  void MarkRouter(std::uint8_t run) {
    ASSERT_TRUE(engine().OpenChannelPort(0, CurrentPort()));
    NvData data{};
    data.fill(run);
    std::uint16_t status = 0;
    ASSERT_TRUE(engine().packet(0).WriteNvItem(
        static_cast<std::uint16_t>(engine().config().rf_nv_items.front()), data, status));
    ASSERT_TRUE(
        engine().packet(0).EfsPut(calibration::RfnvItemPath(engine().config().efs_rf_items.front()),
                                  std::vector<std::uint8_t>(16, run)));
    engine().channels().RunChannelOperation(kOpClosePort, 0);
  }

  // Runs the command line's backup; kills it after kill_after_ms (0: lets it finish).
  int RunBackup(const fs::path& pkg, const fs::path& to, int kill_after_ms) {
    std::vector<std::string> args = {VELTO_BINARY, "--device-dir", device_dir(), "backup",
                                     "--to",       to.string(),    "--package",  pkg.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    if (kill_after_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kill_after_ms));
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

  // The run whose marks a folder holds, when the restore's check takes it as whole.
  std::optional<std::uint8_t> WholeBackupRun(const fs::path& folder) {
    calibration::RecoverInterruptedSwap(folder);
    const auto check = calibration::CheckBackupFolder(folder, engine().config(), 0, true);
    if (!check.ok) return std::nullopt;
    const auto& cfg = engine().config();
    EXPECT_EQ(check.records.size(), calibration::PcNvItemList(cfg).size());
    // Every file is there, or named in the manifest as one the router would not give out.
    EXPECT_EQ(check.item_files.size() + check.manifest->unread_items.size(),
              cfg.efs_rf_items.size() + cfg.efs_items_by_path.size());
    const std::uint8_t nv_mark = check.records.front().data[0];
    const auto efs =
        ReadAll(folder / "ITEM_EFS_RFNV" / calibration::EfsItemFileName(cfg.efs_rf_items.front()));
    EXPECT_FALSE(efs.empty());
    EXPECT_EQ(efs.empty() ? 0 : efs[0], nv_mark) << "a folder mixing two backups";
    return nv_mark;
  }
};

TEST_F(KilledBackup, KilledAtAnyPointLeavesTheOldOrTheNewBackupWhole) {
  ASSERT_TRUE(StartRouter());
  const fs::path pkg = MakePackage();
  const fs::path folder = root() / "kept";

  MarkRouter(1);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunBackup(pkg, folder, 0), 0);
  const auto whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
  ASSERT_EQ(WholeBackupRun(folder), 1);

  // Kill points spread over a whole run, the last ones near its end where the swap happens.
  std::uint8_t last_whole = 1;
  const double fractions[] = {0.15, 0.4, 0.7, 0.9, 0.97, 1.02};
  std::uint8_t run = 2;
  for (double f : fractions) {
    MarkRouter(run);
    RunBackup(pkg, folder, static_cast<int>(static_cast<double>(whole_ms) * f));
    const auto found = WholeBackupRun(folder);
    ASSERT_TRUE(found) << "after a kill at " << f << " of a run no whole backup is left";
    EXPECT_TRUE(*found == last_whole || *found == run)
        << "run " << int(run) << " killed at " << f << " left run " << int(*found);
    last_whole = *found;
    ++run;
  }
}

}  // namespace
}  // namespace velto::testing
