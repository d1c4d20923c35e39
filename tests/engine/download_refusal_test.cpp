// Input the download and the repair must refuse before the router is touched: a package file
// missing or too short, a configuration that is not valid, a router in the wrong mode, a saved
// backup that fails its check. The router's port is open throughout, so any command sent would
// show in its byte log.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "calibration/backup_format.h"
#include "engine/update_fixture.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;
using engine::ActionMode;

// Truncates before writing, so a shorter byte list fully replaces a file left by an earlier step,
// and an empty list leaves an empty file, which the "saved MAC empty" case relies on.
void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class DownloadRefusalTest : public UpdateFixture {
 protected:
  void SetUp() override {
    // Both must succeed before any case runs, because a refusal only means something when the
    // channel could have reached the router.
    ASSERT_TRUE(StartRouter());
    ASSERT_TRUE(engine().OpenChannelPort(0, CurrentPort()));
  }

  // Counts only inbound log entries, the frames the router received; the const_cast lets this
  // const helper call router() through a non-const this.
  std::size_t FramesReceived() const {
    std::size_t n = 0;
    for (const auto& entry : const_cast<DownloadRefusalTest*>(this)->router().FrameLog()) {
      if (entry.inbound) ++n;
    }
    return n;
  }

  // A copy of the package the case may damage, with the configuration pointed at i
  fs::path CopyPackage() {
    // Removing the old copy first keeps damage from an earlier case, such as a deleted programmer
    // file, out of this one; only regular files are copied, so subfolders of the package are left
    // out.
    const fs::path copy = root() / "package";
    fs::remove_all(copy);
    fs::create_directories(copy);
    for (const auto& entry : fs::directory_iterator(package_folder())) {
      if (entry.is_regular_file()) fs::copy_file(entry.path(), copy / entry.path().filename());
    }
    // The case loop restores the saved configuration before each case, which points the package
    // folder back at the original.
    EditConfig(engine(), [&](auto& cfg) { cfg.package_folder = copy.string(); });
    return copy;
  }

  // A saved backup that passes its check: one record of a listed item and the MAC.
  fs::path GoodBackup() {
    const fs::path folder = root() / "saved";
    fs::create_directories(folder / calibration::kEfsFolderName);
    // A default record except for its item, the first of the configured RF calibration items, so
    // the check finds an item from the list.
    calibration::NvBackupRecord record;
    record.item = static_cast<std::uint16_t>(engine().config().rf_nv_items.front());
    const auto bytes = calibration::EncodeNvRecord(record);
    WriteBytes(folder / calibration::NvFileName(0), {bytes.begin(), bytes.end()});
    const std::string mac = "001A2B3C4D5E";
    std::vector<std::uint8_t> mac_bytes(mac.begin(), mac.end());
    // The MAC is stored as its twelve characters followed by one zero byte.
    mac_bytes.push_back(0);
    WriteBytes(folder / calibration::kMacFileName, mac_bytes);
    return folder;
  }

  std::string LastText() const {
    const auto records = recorder.records();
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
      // Skips progress records and any text beginning with CDownloadService::, the Enter and Leave
      // traces, so the result is the latest message that says why; with none it returns an empty
      // string, in which no case's message is found.
      if (it->kind != engine::NotifyKind::kProgress && it->text.find("CDownloadService::") != 0) {
        return it->text;
      }
    }
    return {};
  }
};

struct RefusalCase {
  const char* name;
  ActionMode mode;
  // Damages the input; the request is the operation's.
  std::function<void(engine::DownloadRequest&)> damage;
  const char* message;  // a part of the last message
};

TEST_F(DownloadRefusalTest, BadInputIsRefusedBeforeTheRouterIsTouched) {
  const std::vector<RefusalCase> cases = {
      {"configuration not valid", ActionMode::kDownload,
       [this](engine::DownloadRequest&) {
         EditConfig(engine(), [](auto& cfg) { cfg.valid = false; });
       },
       "configuration is not valid"},
      {"programmer file missing", ActionMode::kDownload,
       [this](engine::DownloadRequest&) { fs::remove(CopyPackage() / "narmprg.bin"); },
       "narmprg.bin"},
      {"image shorter than two bytes", ActionMode::kDownload,
       [this](engine::DownloadRequest&) { WriteBytes(CopyPackage() / "sbl1.mbn", {0x42}); },
       "sbl1.mbn"},
      {"router waits in its download mode", ActionMode::kDownload,
       [this](engine::DownloadRequest&) { engine().Session(0).SetModeFlags(1, 0); },
       "not running its firmware"},
      {"router runs its programmer", ActionMode::kDownload,
       [this](engine::DownloadRequest&) { engine().Session(0).SetModeFlags(0, 1); },
       "not running its firmware"},
      {"saved record file not whole records", ActionMode::kDownload,
       [this](engine::DownloadRequest& r) {
         r.do_backup = 0;
         r.nv_folder = GoodBackup();
         // Overwrites the good record file with 137 zero bytes, which the check must reject as not
         // whole records.
         WriteBytes(r.nv_folder / calibration::NvFileName(0), std::vector<std::uint8_t>(137, 0));
       },
       "fails its check"},
      {"saved MAC missing", ActionMode::kDownload,
       [this](engine::DownloadRequest& r) {
         r.do_backup = 0;
         r.nv_folder = GoodBackup();
         fs::remove(r.nv_folder / calibration::kMacFileName);
       },
       "fails its check"},
      {"saved MAC empty", ActionMode::kRepair,
       [this](engine::DownloadRequest& r) {
         // Unlike the download cases, this repair case starts from the flags (1, 0), which the
         // download cases treat as the router waiting in its download mode.
         engine().Session(0).SetModeFlags(1, 0);
         r.do_backup = 0;
         r.nv_folder = GoodBackup();
         WriteBytes(r.nv_folder / calibration::kMacFileName, {});
       },
       "fails its check"},
      {"saved folder missing", ActionMode::kRepair,
       [this](engine::DownloadRequest& r) {
         engine().Session(0).SetModeFlags(1, 0);
         r.do_backup = 0;
         r.nv_folder = root() / "no-such-folder";
       },
       "fails its check"},
      {"repair without a saved backup", ActionMode::kRepair,
       [this](engine::DownloadRequest& r) {
         engine().Session(0).SetModeFlags(1, 0);
         // do_backup is set to 1 and nv_folder is left as Request gave it, which the repair
         // refuses with "none was given".
         r.do_backup = 1;
       },
       "none was given"},
      {"repair of a running router without calibration handling", ActionMode::kRepair,
       [this](engine::DownloadRequest&) {
         EditConfig(engine(), [](auto& cfg) { cfg.nv_option = 0; });
       },
       "nothing to do"},
  };
  const auto config_before = engine().config();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the configuration captured before the loop and from cleared mode flags
    // and notifications, so one case's damage, such as valid = false or a copied package folder,
    // does not leak into the next.
    engine().UseConfig(config_before);
    engine().Session(0).SetModeFlags(0, 0);
    recorder.Clear();
    auto request = Request(c.mode);
    c.damage(request);
    EXPECT_EQ(engine().Download(request), -1);
    EXPECT_EQ(FramesReceived(), 0u);
    EXPECT_NE(LastText().find(c.message), std::string::npos) << LastText();
  }
}

}  // namespace
}  // namespace velto::testing
