/*
 * Prepares a router's USB connection before flashing, either with programs in the work folder or,
 * on Linux without a device directory, through sysfs. PackagePrograms pauses, starts scsi.exe and
 * runs named installers with /Verysilent, wording its messages for Windows or Linux. LinuxUsbSetup
 * finds devices by vendor and product id, offers ids no serial driver serves to the option
 * driver's new_id file, and runs usb_modeswitch for devices still in storage mode. Both report
 * only through Say; a failure becomes a message, not an error. MakeInstallers picks between them
 * by platform and device_dir.
 */
#include "host/installers.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace velto::host {
namespace fs = std::filesystem;

namespace {

// Four lower-case hex digits, the form sysfs uses in idVendor and idProduct, so 0x12D1 becomes
// "12d1" and compares equal.
std::string Hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// The USB devices present with this id: their folders under bus/usb/devices.
std::vector<fs::path> PresentDevices(const fs::path& sysfs, const UsbId& id) {
  std::vector<fs::path> found;
  std::error_code ec;
  // The error_code form means a missing devices folder gives an empty list instead of throwing.
  for (const auto& e : fs::directory_iterator(sysfs / "bus" / "usb" / "devices", ec)) {
    const fs::path dir = e.path();
    if (ReadLine(dir / "idVendor") == Hex4(id.vendor) &&
        ReadLine(dir / "idProduct") == Hex4(id.product)) {
      found.push_back(dir);
    }
  }
  // Sorted, so devices are handled in a stable path order.
  std::sort(found.begin(), found.end());
  return found;
}

// True when one of the device's interfaces is bound to a serial driver that makes ttys of it.
bool ServedBySerialDriver(const fs::path& device) {
  std::error_code ec;
  // Interface folders are named after the device plus ":", as in "1-2:1.0".
  const std::string prefix = device.filename().string() + ":";
  for (const auto& e : fs::directory_iterator(device, ec)) {
    if (!e.path().filename().string().starts_with(prefix)) continue;
    std::error_code lec;
    // An interface without a driver link is unbound and is skipped.
    const fs::path driver = fs::read_symlink(e.path() / "driver", lec);
    if (lec) continue;
    const std::string name = driver.filename().string();
    if (name == "option" || name == "qcserial") return true;
  }
  return false;
}

// An empty text fails here; RunStorageModeSwitch checks for empty messages first.
bool HexDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isxdigit(static_cast<unsigned char>(c));
  });
}

}  // namespace

void PackagePrograms::RunStorageModeSwitch() {
  clock_.Pause(kSwitchDelayMs);
  std::string error;
  if (!launcher_.Start(work_folder_ / "scsi.exe", {}, error)) {
    Say(windows_words_ ? "cannot start the storage-mode switch scsi.exe: " + error
                       : "cannot switch the router out of storage mode: " + error);
  }
}

void PackagePrograms::RunInstaller(const char* name) {
  if (windows_words_) {
    Say(std::string("waiting for the driver installer ") + name +
        " to finish (it may ask for confirmation in its own window)");
  }
  int exit_code = 0;
  std::string error;
  // The exit status is reported but not judged: any exit counts as finished.
  if (!launcher_.RunAndWait(work_folder_ / name, {"/Verysilent"}, exit_code, error)) {
    Say(windows_words_
            ? std::string("cannot start the driver installer ") + name + ": " + error
            : "cannot check that the kernel's serial driver serves the router: " + error);
    return;
  }
  if (windows_words_) {
    Say(std::string("the driver installer ") + name + " has finished (exit status " +
        std::to_string(exit_code) + ")");
  }
}

void LinuxUsbSetup::InstallDrivers() {
  const fs::path new_id = sysfs_ / "bus" / "usb-serial" / "drivers" / "option1" / "new_id";
  for (const auto& id : serial_ids_) {
    for (const auto& device : PresentDevices(sysfs_, id)) {
      // Devices already served are left alone, so nothing is written when every device has a
      // driver.
      if (ServedBySerialDriver(device)) continue;
      const std::string line = Hex4(id.vendor) + " " + Hex4(id.product);
      const std::string as_root = "echo " + line + " | sudo tee " + new_id.string();
      std::error_code ec;
      // Without the option module this folder is absent; the message gives both commands instead.
      if (!fs::exists(new_id.parent_path(), ec)) {
        Say("the router " + UsbIdText(id) + " at " + device.filename().string() +
            " has no serial driver and the kernel's option driver is not loaded: run "
            "\"sudo modprobe option\", then \"" +
            as_root + "\"");
        continue;
      }
      // Cleared so a failure that sets no errno reads 0 and is treated as missing rights.
      errno = 0;
      std::ofstream out(new_id);
      // The flush makes a failed write show in the stream state before it is checked.
      if (out) out << line << '\n' << std::flush;
      if (!out) {
        const int err = errno;
        const bool rights = err == EACCES || err == EPERM || err == 0;
        Say("cannot give the router's id " + UsbIdText(id) + " to the option driver" +
            (rights ? std::string(" without root rights")
                    : ": " + std::string(std::strerror(err))) +
            ": run \"" + as_root + "\" (or install the project's udev rules)");
        continue;
      }
      Say("the option driver now serves the router " + UsbIdText(id));
    }
  }
}

void LinuxUsbSetup::RunStorageModeSwitch() {
  clock_.Pause(kSwitchDelayMs);
  for (const auto& target : switches_) {
    // Targets with no device in storage mode are skipped.
    if (PresentDevices(sysfs_, target.storage).empty()) continue;
    std::vector<std::string> args = {"-v", "0x" + Hex4(target.storage.vendor), "-p",
                                     "0x" + Hex4(target.storage.product)};
    // An empty message passes -K; hex digits pass -M with the message; anything else skips only
    // this target.
    if (target.message.empty()) {
      args.push_back("-K");
    } else if (HexDigits(target.message)) {
      args.push_back("-M");
      args.push_back(target.message);
    } else {
      Say("the switch message for " + UsbIdText(target.storage) + " is not hex digits");
      continue;
    }
    int exit_code = 0;
    std::string error;
    if (!launcher_.RunAndWait(usb_modeswitch_, args, exit_code, error)) {
      // A launch failure stops all remaining targets; a missing program gets an install hint.
      if (error == platform::kProgramNotFound) {
        Say("the router " + UsbIdText(target.storage) +
            " is in storage mode and usb_modeswitch is not installed: install it with "
            "\"sudo apt install usb-modeswitch\"");
      } else {
        Say("cannot start usb_modeswitch: " + error);
      }
      return;
    }
    // A nonzero exit is reported and the next target is still tried.
    if (exit_code != 0) {
      Say("usb_modeswitch could not switch the router " + UsbIdText(target.storage) +
          " (exit status " + std::to_string(exit_code) +
          "); it needs write access to the USB device: run it as root or install the project's "
          "udev rules");
    }
  }
}

std::unique_ptr<Installers> MakeInstallers(platform::ProgramLauncher& launcher,
                                           const fs::path& work_folder,
                                           const std::string& device_dir,
                                           const platform::Clock& clock, StatusLine status,
                                           std::vector<UsbId> serial_ids,
                                           std::vector<ModeSwitchTarget> switches) {
#ifndef _WIN32
  // An empty device_dir selects the sysfs setup at "/sys"; otherwise package programs with Linux
  // wording.
  if (device_dir.empty()) {
    return std::make_unique<LinuxUsbSetup>(launcher, clock, "/sys", std::move(serial_ids),
                                           std::move(switches), std::move(status));
  }
  return std::make_unique<PackagePrograms>(launcher, work_folder, clock, std::move(status),
                                           /*windows_words=*/false);
#else
  (void)device_dir;
  (void)serial_ids;
  (void)switches;
  // On Windows package programs are always used, with windows_words left at its default.
  return std::make_unique<PackagePrograms>(launcher, work_folder, clock, std::move(status));
#endif
}

}  // namespace velto::host
