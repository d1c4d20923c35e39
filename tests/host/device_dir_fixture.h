#pragma once

// A device directory the test writes itself: ports as symlinks to real files, driver services,
// disks; removed with the fixture.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace velto::testing {

class DeviceDirFixture {
 public:
  DeviceDirFixture() {
    std::string t = (std::filesystem::temp_directory_path() / "velto-devdir-XXXXXX").string();
    root_ = ::mkdtemp(t.data());
    for (const char* sub : {"ports", "disks", "services"}) {
      std::filesystem::create_directories(root_ / sub);
    }
    std::ofstream(root_ / "tty");  // what every port points at
  }
  ~DeviceDirFixture() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string dir() const { return root_.string(); }

  void AddPort(const std::string& name) { Link(root_ / "ports" / name, root_ / "tty"); }
  void AddDanglingPort(const std::string& name) { Link(root_ / "ports" / name, root_ / "gone"); }
  void RemovePort(const std::string& name) { std::filesystem::remove(root_ / "ports" / name); }
  void AddDisk(const std::string& name) { std::ofstream(root_ / "disks" / name); }
  // Instance k of the service names the port (which need not be present).
  void AddInstance(const std::string& service, int k, const std::string& port) {
    std::filesystem::create_directories(root_ / "services" / service);
    Link(root_ / "services" / service / std::to_string(k), "../../ports/" + port);
  }
  // Where the port's device is plugged in, as an emulator records it.
  void SetLocation(const std::string& port, const std::string& text) {
    std::filesystem::create_directories(root_ / "locations");
    std::ofstream(root_ / "locations" / port, std::ios::binary) << text;
  }
  void AddEmptyService(const std::string& service) {
    std::filesystem::create_directories(root_ / "services" / service);
  }

 private:
  static void Link(const std::filesystem::path& at, const std::filesystem::path& to) {
    std::filesystem::create_symlink(to, at);
  }
  std::filesystem::path root_;
};

}  // namespace velto::testing
