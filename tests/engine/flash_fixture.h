#pragma once

// Flashing against the in-process router simulator: a port finder over the device directory, the
// router started in any of its three states with the probe's flags set as the probe would set
// them, and a private copy of the sample package that a test may change before the engine reads it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "commands/channel_service.h"
#include "config/xml_document.h"
#include "host/port_finder.h"
#include "platform/devdir/device_dir.h"
#include "support/calibrated_router.h"
#include "support/elf_programmer.h"
#include "support/engine_sim_fixture.h"

namespace velto::testing {

using FileBytes = std::vector<std::uint8_t>;

inline FileBytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return FileBytes(std::istreambuf_iterator<char>(in), {});
}
inline void WriteFileBytes(const std::filesystem::path& path, const FileBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

class FlashFixture : public EngineSimFixture {
 protected:
  FlashFixture() : finder_(device_dir()) { engine().SetPortFinder(&finder_); }

  // Starts the router in `mode` and leaves the channel as the probe would: port open, flags set.
  ::testing::AssertionResult StartIn(sim::Mode mode) {
    sim_config.start_mode = mode;
    if (auto started = StartRouter(); !started) return started;
    engine().Session(0).SetModeFlags(mode == sim::Mode::kBootLoader ? 1 : 0,
                                     mode == sim::Mode::kProgrammer ? 1 : 0);
    engine().Session(0).SetSaharaImagePending(mode == sim::Mode::kBootLoader &&
                                              sim_config.boot_loader == sim::BootLoader::kSahara &&
                                              sim_config.sahara_mode == 0);
    if (!engine().OpenChannelPort(0, CurrentPort())) {
      return ::testing::AssertionFailure() << "cannot open the router's port";
    }
    return ::testing::AssertionSuccess();
  }

  // Closes the channel's port and ends the router, so that the next case starts another.
  void EndRouter() {
    engine().channels().RunChannelOperation(kOpClosePort, 0);
    router().Stop();
  }

  // The hello a programmer needs before it takes images (EnterProgrammer's part).
  bool Greet() {
    std::vector<std::uint8_t> hello;
    return engine().packet(0).StreamHello(hello);
  }

  bool Flash() {
    request_ = Request(engine::ActionMode::kDownload);
    return engine().FlashChannel(request_);
  }

  // Copies the sample package, lets `edit` change files in the copy and reads its configuration
  // (after `configure` edits the document's text) as the engine's.
  ::testing::AssertionResult UsePackageCopy(
      const std::function<void(const std::filesystem::path&)>& edit = {},
      const std::function<void(std::string&)>& configure = {}) {
    const auto copy = root() / "package";
    std::filesystem::create_directories(copy);
    for (const auto& e : std::filesystem::directory_iterator(package_folder())) {
      if (e.is_regular_file()) {
        std::filesystem::copy_file(e.path(), copy / e.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
      }
    }
    if (edit) edit(copy);
    if (configure) {
      std::ifstream in(copy / "download.xml");
      std::string text((std::istreambuf_iterator<char>(in)), {});
      configure(text);
      std::ofstream(copy / "download.xml", std::ios::trunc) << text;
    }
    config::CXmlDocument doc;
    if (!doc.LoadFile((copy / "download.xml").string()) ||
        !config::WritePackageFolders(doc, copy.string(), backup_folder().string()) ||
        !doc.SaveFile(config_path().string()) || !engine().LoadConfig(config_path().string())) {
      return ::testing::AssertionFailure() << "package copy: " << engine().config().error;
    }
    copy_ = copy;
    return ::testing::AssertionSuccess();
  }
  std::filesystem::path package() const { return copy_.empty() ? package_folder() : copy_; }

  // Every partition the file list names holds exactly its image.
  void ExpectFlashMatchesPackage() {
    for (const auto& entry : engine().config().file_list) {
      const FileBytes expected = ReadFileBytes(std::filesystem::path(entry.path));
      const FileBytes flashed = router().Partition(entry.partition_name);
      EXPECT_EQ(flashed.size(), expected.size()) << entry.partition_name;
      EXPECT_TRUE(flashed == expected) << entry.partition_name << " differs from its image";
    }
  }

  std::vector<std::string> Violations() { return router().Violations(); }

  std::vector<int> ProgressValues() const {
    std::vector<int> out;
    for (const auto& n : recorder.records()) {
      if (n.kind == engine::NotifyKind::kProgress) out.push_back(n.value);
    }
    return out;
  }
  bool Reported(const std::string& key_or_text) const {
    for (const auto& n : recorder.records()) {
      if (n.key == key_or_text || n.text == key_or_text) return true;
    }
    return false;
  }
  std::string Transcript() const {
    std::string out;
    for (const auto& line : recorder.Lines()) out += line + "\n";
    return out;
  }

  engine::DownloadRequest request_;

 private:
  DeviceDirPortFinder finder_;
  std::filesystem::path copy_;
};

}  // namespace velto::testing
