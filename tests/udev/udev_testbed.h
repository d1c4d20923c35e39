#pragma once

// A umockdev testbed: sysfs, the udev database and /dev nodes that the real libudev (and open()
// of a node) see in this process and in the programs it starts, as long as the test program runs
// under umockdev-wrapper. Devices are written in umockdev's record format ("P:" sysfs path, "N:"
// node, "E:" property, "A:" attribute, "L:" link, a blank line between devices); a tty node is a
// pseudo-terminal whose other end the test holds.

#include <umockdev.h>

#include <filesystem>
#include <string>

namespace velto::testing {

class UdevTestbed {
 public:
  UdevTestbed() : testbed_(umockdev_testbed_new()) {}
  ~UdevTestbed() { g_object_unref(testbed_); }
  UdevTestbed(const UdevTestbed&) = delete;
  UdevTestbed& operator=(const UdevTestbed&) = delete;

  // Whether the preload library is in place (the program was started under umockdev-wrapper).
  static bool Active() { return umockdev_in_mock_environment() != FALSE; }

  // Adds the devices of a record text; false with the reason in `error`.
  bool Add(const std::string& records, std::string& error) {
    GError* e = nullptr;
    const bool ok = umockdev_testbed_add_from_string(testbed_, records.c_str(), &e) != FALSE;
    if (e != nullptr) {
      error = e->message;
      g_error_free(e);
    }
    return ok;
  }
  // Sends an event for a device ("/sys/devices/..."): add, remove, change.
  void Event(const std::string& syspath, const char* action) {
    umockdev_testbed_uevent(testbed_, syspath.c_str(), action);
  }
  // Takes a device and everything below it out of sysfs and /dev, with the bus and class links
  // that led to them (umockdev leaves those, and refuses to add a device of the same name again).
  void Remove(const std::string& syspath) {
    umockdev_testbed_remove_device(testbed_, syspath.c_str());
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    const std::filesystem::path sys = std::filesystem::path(root) / "sys";
    g_free(root);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(sys / "bus", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      DropDangling(it->path());
    }
    for (auto it = std::filesystem::recursive_directory_iterator(sys / "class", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      DropDangling(it->path());
    }
  }
  // The test's end of a tty node's pseudo-terminal ("/dev/ttyUSB0"); -1 when it has none.
  int NodeFd(const std::string& devnode) {
    return umockdev_testbed_get_dev_fd(testbed_, devnode.c_str());
  }

 private:
  static void DropDangling(const std::filesystem::path& p) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec)) &&
        !std::filesystem::exists(p, ec)) {
      std::filesystem::remove(p, ec);
    }
  }

  UMockdevTestbed* testbed_;
};

}  // namespace velto::testing
