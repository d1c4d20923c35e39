#pragma once

// The engine against the router simulator, in one process: a temporary folder holding the
// device directory, the package's download.xml (package folder = the build's sample package,
// backup folder inside the temporary folder) and the backup folder; the engine opens the
// simulator's ports through the device directory, as the tool does, and reports to a recorder.
//
//   class MyTest : public velto::testing::EngineSimFixture {};
//   TEST_F(MyTest, Something) {
//     sim_config.start_mode = sim::Mode::kBootLoader;  // adjust the router first
//     ASSERT_TRUE(StartRouter());
//     std::string text;
//     EXPECT_EQ(engine().GetPhoneVersion(0, CurrentPort(), text), 0);
//     recorder.Lines();  // what the engine reported
//   }

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "commands/packet.h"
#include "config/download_config.h"
#include "config/xml_document.h"
#include "engine/download_service.h"
#include "link/link_timing.h"
#include "platform/clock.h"
#include "platform/devdir/device_dir.h"
#include "sim/router.h"
#include "support/engine_config.h"
#include "support/notification_recorder.h"

namespace velto::testing {

class EngineSimFixture : public ::testing::Test {
 protected:
  EngineSimFixture() {
    // Tests run at a twentieth of real time unless the caller chose a scale; the simulator reads
    // the same variable, so both sides agree.
    ::setenv("VELTO_TIME_SCALE", "0.05", 0);
    std::string pattern = (std::filesystem::temp_directory_path() / "velto-engine-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) root_ = pattern;
    std::filesystem::create_directories(backup_folder());
    clock_ = std::make_unique<platform::Clock>(platform::Clock::FromEnvironment());
    ports_ = platform::devdir::MakeDeviceDirSerialPorts(device_dir());
    engine_ = std::make_unique<engine::CDownloadService>(*ports_, *clock_);
    engine_->SetSink(&recorder);
    // The tool's own variable chooses the link timing, so a suite can be run under either.
    if (const char* timing = std::getenv("VELTO_LINK_TIMING")) {
      if (const auto chosen = link::ParseLinkTiming(timing)) {
        for (int c = 0; c < engine::kChannels; ++c) engine_->packet(c).SetLinkTiming(*chosen);
      }
    }
    EXPECT_TRUE(LoadSampleConfig()) << engine_->config().error;
  }
  ~EngineSimFixture() override {
    engine_.reset();  // closes the ports before the router goes
    router_.reset();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }

  // Starts the router as sim_config says and waits until it shows its starting mode.
  ::testing::AssertionResult StartRouter() {
    router_ = std::make_unique<sim::Router>(sim_config, device_dir());
    std::string error;
    if (!router_->Start(error)) return ::testing::AssertionFailure() << error;
    if (sim_config.start_mode != sim::Mode::kStorage && sim_config.start_mode != sim::Mode::kGone &&
        !WaitForMode(sim_config.start_mode)) {
      return ::testing::AssertionFailure() << "the router did not reach its starting mode";
    }
    return ::testing::AssertionSuccess();
  }
  // Real time: the simulator's own delays are already scaled.
  bool WaitForMode(sim::Mode mode, int timeout_ms = 10000) const {
    return router_ && router_->WaitForMode(mode, timeout_ms);
  }
  // The number of the router's current port (0 when it has none).
  int CurrentPort() const {
    return router_ ? platform::devdir::PortNumberFromName(router_->CurrentPort().first) : 0;
  }
  // Waits (real time) until the router shows a port other than `old_port`; its number, or 0.
  int WaitForNewPort(int old_port, int timeout_ms = 10000) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      const int port = CurrentPort();
      if (port != 0 && port != old_port) return port;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
  }

  // A request on channel 0 for the router's current port, with the fixture's folders.
  engine::DownloadRequest Request(engine::ActionMode mode) const {
    engine::DownloadRequest request;
    request.port = CurrentPort();
    request.channel = 0;
    request.mode = static_cast<std::int32_t>(mode);
    request.version_folder = package_folder();
    request.nv_folder = backup_folder();
    return request;
  }

  engine::CDownloadService& engine() { return *engine_; }
  sim::Router& router() { return *router_; }
  const platform::Clock& clock() const { return *clock_; }

  std::filesystem::path root() const { return root_; }
  std::string device_dir() const { return (root_ / "devices").string(); }
  std::filesystem::path backup_folder() const { return root_ / "backup"; }
  std::filesystem::path config_path() const { return root_ / "download.xml"; }
  static std::filesystem::path package_folder() { return VELTO_DEFAULT_PACKAGE_DIR; }

  sim::SimConfig sim_config;
  NotificationRecorder recorder;

 private:
  // The package's download.xml with both folders written in, the way the start-up does it.
  bool LoadSampleConfig() {
    config::CXmlDocument doc;
    if (!doc.LoadFile((package_folder() / "download.xml").string())) return false;
    if (!config::WritePackageFolders(doc, package_folder().string(), backup_folder().string()) ||
        !doc.SaveFile(config_path().string())) {
      return false;
    }
    return engine_->LoadConfig(config_path().string());
  }

  std::filesystem::path root_;
  std::unique_ptr<platform::Clock> clock_;
  std::unique_ptr<platform::SerialPorts> ports_;
  std::unique_ptr<engine::CDownloadService> engine_;
  std::unique_ptr<sim::Router> router_;
};

}  // namespace velto::testing
