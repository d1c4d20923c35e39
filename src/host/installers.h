#pragma once

// What prepares the PC and the router before the router's ports can be found: the driver
// installers and the storage-mode switch. On Windows (and in a device directory) these are the
// package's own programs in the work folder; on Linux the kernel's serial driver and the system's
// usb_modeswitch stand in for them. None reports a result: the workers go on searching, and the
// status lines tell the user what happened.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/usb_device_table.h"
#include "platform/clock.h"
#include "platform/program_launcher.h"

namespace velto::host {

// Receives one line for the user: what is being waited for, or why a step could not be done.
using StatusLine = std::function<void(const std::string& line)>;

class Installers {
 public:
  virtual ~Installers() = default;
  // Costs its caller 2,000 ms (scaled) before the switch, whether it can run or not.
  virtual void RunStorageModeSwitch() = 0;
  virtual void InstallDrivers() = 0;
  virtual void InstallOldDrivers() = 0;
};

inline constexpr std::uint32_t kSwitchDelayMs = 2000;

// The package's scsi.exe, setup.exe and setupOLD.exe in the work folder. The switch is started
// and left to run; an installer is waited for without a time limit (it may show its own windows),
// and the status line says so while it runs.
class PackagePrograms final : public Installers {
 public:
  // `windows_words`: the status lines speak of the driver installers, as on Windows; a device
  // directory on Linux stands for a Linux host, where the same steps are the kernel driver's and
  // usb_modeswitch's and a waiting line would only puzzle.
  PackagePrograms(platform::ProgramLauncher& launcher, std::filesystem::path work_folder,
                  const platform::Clock& clock, StatusLine status, bool windows_words = true)
      : launcher_(launcher),
        work_folder_(std::move(work_folder)),
        clock_(clock),
        status_(std::move(status)),
        windows_words_(windows_words) {}

  void RunStorageModeSwitch() override;
  void InstallDrivers() override { RunInstaller("setup.exe"); }
  void InstallOldDrivers() override { RunInstaller("setupOLD.exe"); }

 private:
  void RunInstaller(const char* name);
  void Say(const std::string& line) const {
    if (status_) status_(line);
  }

  platform::ProgramLauncher& launcher_;
  std::filesystem::path work_folder_;
  const platform::Clock& clock_;
  StatusLine status_;
  bool windows_words_ = true;
};

// A device in storage mode and how to switch it: the standard SCSI eject when `message` is empty,
// otherwise this vendor message (hex digits).
struct ModeSwitchTarget {
  UsbId storage;
  std::string message;
};

// Linux: the kernel's option (or qcserial) driver serves the router's serial interfaces, and
// usb_modeswitch switches it out of storage mode. The USB ids and switch parameters come from the
// device data table. `sysfs` is normally /sys; `usb_modeswitch` the program to run (from PATH
// when it holds no folder).
class LinuxUsbSetup final : public Installers {
 public:
  LinuxUsbSetup(platform::ProgramLauncher& launcher, const platform::Clock& clock,
                std::filesystem::path sysfs, std::vector<UsbId> serial_ids,
                std::vector<ModeSwitchTarget> switches, StatusLine status,
                std::string usb_modeswitch = "usb_modeswitch")
      : launcher_(launcher),
        clock_(clock),
        sysfs_(std::move(sysfs)),
        serial_ids_(std::move(serial_ids)),
        switches_(std::move(switches)),
        status_(std::move(status)),
        usb_modeswitch_(std::move(usb_modeswitch)) {}

  void RunStorageModeSwitch() override;
  // For every router present whose interfaces no serial driver serves, tells the option driver
  // its id (new_id); without the rights to, says what to run as root.
  void InstallDrivers() override;
  void InstallOldDrivers() override { InstallDrivers(); }

 private:
  void Say(const std::string& line) const {
    if (status_) status_(line);
  }

  platform::ProgramLauncher& launcher_;
  const platform::Clock& clock_;
  std::filesystem::path sysfs_;
  std::vector<UsbId> serial_ids_;
  std::vector<ModeSwitchTarget> switches_;
  StatusLine status_;
  std::string usb_modeswitch_;
};

// The installers for where the tool runs: the package's programs on Windows and in a device
// directory (given as `device_dir`, through a launcher that runs its programs/), the kernel
// driver and usb_modeswitch on Linux (with /sys and the ids of the device data table).
std::unique_ptr<Installers> MakeInstallers(platform::ProgramLauncher& launcher,
                                           const std::filesystem::path& work_folder,
                                           const std::string& device_dir,
                                           const platform::Clock& clock, StatusLine status,
                                           std::vector<UsbId> serial_ids,
                                           std::vector<ModeSwitchTarget> switches);

}  // namespace velto::host
