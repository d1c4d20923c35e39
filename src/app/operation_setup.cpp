#include "app/operation_setup.h"

#include <random>
#include <system_error>
#include <vector>

#include "config/download_config.h"
#include "config/xml_document.h"
#include "host/port_discovery.h"
#include "platform/devdir/device_dir.h"

#ifndef VELTO_DEFAULT_PACKAGE_DIR
#define VELTO_DEFAULT_PACKAGE_DIR "package"
#endif

namespace velto::app {
namespace {

namespace fs = std::filesystem;

std::string PathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// The host's discovery, with one difference: a port counts as present when it is the router's
// diagnostic or its download port. The engine asks whether "the port is gone" both about the
// diagnostic port and, while the flash programmer starts, about the download port it runs on;
// counting only diagnostic names there would never let the programmer be greeted.
class RouterPortFinder final : public host::PortFinder {
 public:
  RouterPortFinder(platform::HostDevices& devices, host::UsbDeviceTable table)
      : discovery_(devices, std::move(table)) {}
  bool FindDiagOrDownloadPort(int& port) override {
    return discovery_.FindDiagOrDownloadPort(port);
  }
  bool IsDiagPortGone(int port) override {
    const auto ports = discovery_.Ports();
    if (!ports) return false;  // no list: nothing is known to be gone
    for (const auto& p : *ports) {
      if (p.number == port && host::IsDiagOrDownloadName(p.name)) return false;
    }
    return true;
  }

 private:
  host::PortDiscovery discovery_;
};

// A device directory's ports, taken as the device directory lists them (as velto flash does).
class DeviceDirPortFinder final : public host::PortFinder {
 public:
  explicit DeviceDirPortFinder(std::string dir) : dir_(std::move(dir)) {}
  bool FindDiagOrDownloadPort(int& port) override {
    const int found = platform::devdir::FindDiagOrDownloadPort(dir_);
    if (found == 0) return false;
    port = found;
    return true;
  }
  bool IsDiagPortGone(int port) override {
    for (const auto& p : platform::devdir::ListPorts(dir_)) {
      if (p.number == port) return false;
    }
    return true;
  }

 private:
  std::string dir_;
};

}  // namespace

fs::path DefaultPackageFolder() {
  return fs::path(VELTO_DEFAULT_PACKAGE_DIR);
}

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::random_device random;
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  for (int attempt = 0; attempt < 8 && !ok_ && !ec; ++attempt) {
    path_ = temp / (prefix + std::to_string(random()) + "-" + std::to_string(random()));
    // create_directory is false when the name is taken: never reuse someone else's folder.
    ok_ = fs::create_directory(path_, ec) && !ec;
  }
}

ScratchFolder::~ScratchFolder() {
  std::error_code ec;
  if (ok_) fs::remove_all(path_, ec);
}

bool LoadPackageConfig(engine::CDownloadService& engine, const fs::path& package,
                       const fs::path& backup, const ScratchFolder& work, std::string& error) {
  if (!work.ok()) {
    error = "cannot create a work folder in the temporary folder";
    return false;
  }
  config::CXmlDocument doc;
  const fs::path xml = package / "download.xml";
  if (!doc.LoadFile(PathText(xml))) {
    error = "cannot read " + PathText(xml);
    return false;
  }
  const fs::path work_xml = work.path() / "download.xml";
  std::error_code ec;
  if (!config::WritePackageFolders(doc, PathText(fs::absolute(package, ec)),
                                   PathText(fs::absolute(backup, ec))) ||
      !doc.SaveFile(PathText(work_xml))) {
    error = PathText(xml) + " is not a package configuration (it has no DOWNLOADBL)";
    return false;
  }
  if (!engine.LoadConfig(PathText(work_xml)) || !engine.config().valid) {
    error =
        "the package in " + PathText(package) + " is not usable: " +
        (engine.config().error.empty() ? "its configuration is not valid" : engine.config().error);
    return false;
  }
  return true;
}

OperationDiscovery::OperationDiscovery(const CommandContext& ctx)
    : devices_(ctx.MakeHostDevices()) {
  if (!ctx.options().device_dir.empty()) {
    finder_ = std::make_unique<DeviceDirPortFinder>(ctx.options().device_dir);
    return;
  }
  std::vector<std::string> problems;  // a damaged table file: the built-in rows still serve
  finder_ = std::make_unique<RouterPortFinder>(
      *devices_, host::UsbDeviceTable::Load(host::UsbDeviceTable::DefaultFiles(), problems));
}

OperationDiscovery::~OperationDiscovery() = default;

}  // namespace velto::app
