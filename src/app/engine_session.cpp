/*
 * Supplies the default package folder, a scratch folder that owns a randomly named temporary
 * directory and removes it when destroyed, and an engine session. The session builds the download
 * service on the context's ports and clock, gives it the caller's sink, and gives it a port finder
 * built from the host devices and the USB device table. LoadPackage copies the package's
 * download.xml into the session's work folder and points the engine at that copy. Probe then asks
 * one port for its version.
 */
#include "app/engine_session.h"

#include <random>
#include <system_error>

#include "config/download_config.h"
#include "config/xml_document.h"
#include "host/port_discovery.h"
#include "link/packet.h"

#ifndef VELTO_DEFAULT_PACKAGE_DIR
#define VELTO_DEFAULT_PACKAGE_DIR "package"
#endif

namespace velto::app {
namespace {

namespace fs = std::filesystem;

// u8string gives UTF-8 bytes whatever the native path encoding is, so non-ASCII folder names reach
// messages and the XML calls unchanged.
std::string PathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace

fs::path DefaultPackageFolder() {
  return fs::path(VELTO_DEFAULT_PACKAGE_DIR);
}

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::random_device random;
  std::error_code ec;
  // Up to 8 random names are tried; if all fail, ok_ stays false and the destructor removes
  // nothing.
  for (int attempt = 0; attempt < 8 && !ok_; ++attempt) {
    path_ = fs::temp_directory_path(ec) /
            (prefix + std::to_string(random()) + "-" + std::to_string(random()));
    // create_directory is false when the name is taken: never reuse someone else's folder.
    ok_ = !ec && fs::create_directory(path_, ec) && !ec;
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  if (ok_) fs::remove_all(path_, ec);
}

EngineSession::EngineSession(CommandContext& ctx, engine::NotifySink& sink)
    : ctx_(ctx),
      work_("velto-work-"),
      engine_(std::make_unique<engine::CDownloadService>(ctx.ports(), ctx.clock())) {
  engine_->SetSink(&sink);
  std::vector<std::string> problems;  // a damaged table file: the built-in rows still serve
  devices_ = ctx.MakeHostDevices();
  finder_ = std::make_unique<host::PortDiscovery>(
      *devices_, host::UsbDeviceTable::Load(host::UsbDeviceTable::DefaultFiles(), problems));
  engine_->SetPortFinder(finder_.get());
}

EngineSession::~EngineSession() {
  engine_.reset();  // closes the port before the work folder goes
}

// Writes the absolute package and backup folders into the loaded document and saves it in the work
// folder; the engine loads that copy, so the package's own download.xml is never written.
bool EngineSession::LoadPackage(const fs::path& package_folder, const fs::path& backup_folder,
                                std::string& error) {
  if (!work_.ok()) {
    error = "cannot create a work folder under " + PathText(fs::temp_directory_path());
    return false;
  }
  config::CXmlDocument doc;
  const fs::path xml = package_folder / "download.xml";
  if (!doc.LoadFile(PathText(xml))) {
    error = "cannot read " + PathText(xml);
    return false;
  }
  const fs::path work_xml = work_.path() / "download.xml";
  if (!config::WritePackageFolders(doc, PathText(fs::absolute(package_folder)),
                                   PathText(fs::absolute(backup_folder))) ||
      !doc.SaveFile(PathText(work_xml))) {
    error = PathText(xml) + " is not a package configuration (it has no DOWNLOADBL)";
    return false;
  }
  // A file that fails to load and a configuration that loads but is marked invalid both fail, with
  // the engine's own error text when it has one.
  if (!engine_->LoadConfig(PathText(work_xml)) || !engine_->config().valid) {
    error = "the package in " + PathText(package_folder) + " is not usable: " +
            (engine_->config().error.empty() ? "its configuration is not valid"
                                             : engine_->config().error);
    return false;
  }
  return true;
}

// True only when GetPhoneVersion returns 0; a given SPC is set on the selected channel's packet
// before each probe.
bool EngineSession::Probe(int port, std::string& version_text) {
  if (!ctx_.options().spc.empty()) {
    engine_->packet(ctx_.options().channel).SetServiceProgrammingCode(ctx_.options().spc);
  }
  return engine_->GetPhoneVersion(ctx_.options().channel, port, version_text) == 0;
}

}  // namespace velto::app
