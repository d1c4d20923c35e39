// The driver install and the storage-mode switch on Linux and in a device directory, with
// stand-in programs and a fake sysfs tree; nothing touches the real system.
#include "host/installers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "host_temp_folder.h"
#include "platform/devdir/host_services.h"
#include "support/manual_clock.h"

namespace velto::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ReadFile;
using test::TempFolder;
using test::WriteFile;

void WriteScript(const fs::path& file, const std::string& body) {
  WriteFile(file, "#!/bin/sh\n" + body + "\n");
  ::chmod(file.c_str(), 0755);
}

// Replaces PATH for one test and puts it back.
class PathOverride {
 public:
  explicit PathOverride(const std::string& path) {
    if (const char* old = std::getenv("PATH")) old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

struct Lines {
  std::vector<std::string> all;
  StatusLine sink() {
    return [this](const std::string& line) { all.push_back(line); };
  }
  std::string joined() const {
    std::string out;
    for (const auto& l : all) out += l + "\n";
    return out;
  }
};

// A USB device in a fake sysfs, with one interface bound to `driver` (none when empty).
void AddUsbDevice(const fs::path& sysfs, const std::string& name, const char* vendor,
                  const char* product, const std::string& driver) {
  const fs::path dev = sysfs / "bus" / "usb" / "devices" / name;
  fs::create_directories(dev / (name + ":1.0"));
  WriteFile(dev / "idVendor", std::string(vendor) + "\n");
  WriteFile(dev / "idProduct", std::string(product) + "\n");
  if (!driver.empty()) {
    fs::create_directories(sysfs / "bus" / "usb" / "drivers" / driver);
    fs::create_symlink(sysfs / "bus" / "usb" / "drivers" / driver,
                       dev / (name + ":1.0") / "driver");
  }
}

TEST(LinuxDrivers, TheOptionDriverLearnsTheIdsOfRoutersWithoutADriver) {
  TempFolder sysfs;
  AddUsbDevice(sysfs.path(), "1-1", "1e0e", "9001", "");          // no driver yet
  AddUsbDevice(sysfs.path(), "1-2", "05c6", "9008", "qcserial");  // served already
  const fs::path option = sysfs.path() / "bus" / "usb-serial" / "drivers" / "option1";
  auto launcher = platform::MakeSystemLauncher();
  const platform::Clock clock(0.05);
  Lines lines;
  const std::vector<UsbId> ids = {{0x1e0e, 0x9001}, {0x05c6, 0x9008}, {0x1234, 0x0001}};

  // The option driver is not loaded: say how to load it.
  LinuxUsbSetup(*launcher, clock, sysfs.path(), ids, {}, lines.sink()).InstallDrivers();
  ASSERT_EQ(lines.all.size(), 1u) << lines.joined();
  EXPECT_NE(lines.all[0].find("sudo modprobe option"), std::string::npos) << lines.joined();

  // Loaded: the id of the router without a driver is written, nothing for the others.
  fs::create_directories(option);
  WriteFile(option / "new_id", "");
  lines.all.clear();
  LinuxUsbSetup(*launcher, clock, sysfs.path(), ids, {}, lines.sink()).InstallDrivers();
  EXPECT_EQ(ReadFile(option / "new_id"), "1e0e 9001\n");
  ASSERT_EQ(lines.all.size(), 1u) << lines.joined();
  EXPECT_NE(lines.all[0].find("now serves the router 1e0e:9001"), std::string::npos);

  // A new_id that cannot be written: the line says what to run as root.
  fs::remove(option / "new_id");
  fs::create_directories(option / "new_id");
  if (::geteuid() != 0) ::chmod(option.c_str(), 0555);
  lines.all.clear();
  LinuxUsbSetup(*launcher, clock, sysfs.path(), ids, {}, lines.sink()).InstallDrivers();
  ::chmod(option.c_str(), 0755);
  ASSERT_EQ(lines.all.size(), 1u) << lines.joined();
  EXPECT_NE(lines.all[0].find("cannot give the router's id 1e0e:9001"), std::string::npos);
  EXPECT_NE(lines.all[0].find("echo 1e0e 9001 | sudo tee " + (option / "new_id").string()),
            std::string::npos)
      << lines.all[0];
}

TEST(LinuxModeSwitch, RunsUsbModeswitchForARouterInStorageMode) {
  TempFolder root;
  const fs::path sysfs = root.path() / "sys";
  const fs::path bin = root.path() / "bin";
  fs::create_directories(bin);
  const fs::path log = root.path() / "switch.log";
  WriteScript(bin / "usb_modeswitch", "echo \"$@\" >> '" + log.string() + "'");
  AddUsbDevice(sysfs, "2-1", "1e0e", "f000", "usb-storage");
  auto launcher = platform::MakeSystemLauncher();
  const platform::Clock clock(0.05);
  Lines lines;
  const std::vector<ModeSwitchTarget> targets = {
      {{0x1e0e, 0xf000}, ""}, {{0x1e0e, 0xf000}, "5553424312345678"}, {{0x2222, 0x0001}, ""}};
  PathOverride path(bin.string());

  const auto start = std::chrono::steady_clock::now();
  LinuxUsbSetup(*launcher, clock, sysfs, {}, targets, lines.sink()).RunStorageModeSwitch();
  EXPECT_GE(std::chrono::steady_clock::now() - start, 95ms);  // 2,000 ms at scale 0.05
  EXPECT_EQ(ReadFile(log),
            "-v 0x1e0e -p 0xf000 -K\n"
            "-v 0x1e0e -p 0xf000 -M 5553424312345678\n");
  EXPECT_TRUE(lines.all.empty()) << lines.joined();

  // A switch that fails, a message that is not hex, a program that is not installed.
  WriteScript(bin / "usb_modeswitch", "exit 3");
  LinuxUsbSetup(*launcher, clock, sysfs, {}, {{{0x1e0e, 0xf000}, "-W; rm"}, targets[0]},
                lines.sink())
      .RunStorageModeSwitch();
  ASSERT_EQ(lines.all.size(), 2u) << lines.joined();
  EXPECT_NE(lines.all[0].find("not hex digits"), std::string::npos);
  EXPECT_NE(lines.all[1].find("exit status 3"), std::string::npos);
  fs::remove(bin / "usb_modeswitch");
  lines.all.clear();
  LinuxUsbSetup(*launcher, clock, sysfs, {}, targets, lines.sink()).RunStorageModeSwitch();
  ASSERT_EQ(lines.all.size(), 1u) << lines.joined();
  EXPECT_NE(lines.all[0].find("sudo apt install usb-modeswitch"), std::string::npos);
}

TEST(PackagePrograms, SwitchIsLeftRunningAndInstallersAreWaitedFor) {
  TempFolder work;
  const fs::path log = work.path() / "programs.log";
  const fs::path gate = work.path() / "gate";
  // The switch program runs until the test lets it go (or 20 s have passed): a switch that were
  // waited for would hold the call that long and leave its line in the log.
  WriteScript(work.path() / "scsi.exe", "for i in $(seq 2000); do [ -e '" + gate.string() +
                                            "' ] && break; sleep 0.01; done; echo scsi >> '" +
                                            log.string() + "'");
  WriteScript(work.path() / "setup.exe",
              "sleep 0.2; echo \"setup $*\" >> '" + log.string() + "'; exit 4");
  auto launcher = platform::MakeSystemLauncher();
  velto::testing::ManualClock clock(0.05);
  Lines lines;
  PackagePrograms programs(*launcher, work.path(), clock, lines.sink());

  programs.RunStorageModeSwitch();
  // The pause before the switch is a fixed wait: scaled.
  EXPECT_EQ(clock.slept(), clock.Scaled(kSwitchDelayMs));
  EXPECT_EQ(ReadFile(log), "");  // the switch program still runs
  EXPECT_TRUE(lines.all.empty()) << lines.joined();
  std::ofstream(gate).put('\n');
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (ReadFile(log).empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(ReadFile(log), "scsi\n");
  fs::remove(log);

  programs.InstallDrivers();
  EXPECT_EQ(ReadFile(log), "setup /Verysilent\n");
  ASSERT_EQ(lines.all.size(), 2u) << lines.joined();
  EXPECT_NE(lines.all[0].find("waiting for the driver installer setup.exe"), std::string::npos);
  EXPECT_NE(lines.all[1].find("setup.exe has finished (exit status 4)"), std::string::npos);

  // setupOLD.exe is missing: the call says why, without waiting for anything.
  lines.all.clear();
  const std::uint64_t slept = clock.slept();
  programs.InstallOldDrivers();
  EXPECT_EQ(clock.slept(), slept);
  ASSERT_EQ(lines.all.size(), 2u) << lines.joined();
  EXPECT_NE(lines.all[1].find("cannot start the driver installer setupOLD.exe: program not found"),
            std::string::npos)
      << lines.joined();
}

TEST(PackagePrograms, DeviceDirectoryRunsItsOwnPrograms) {
  TempFolder dir;
  const fs::path log = dir.path() / "programs.log";
  fs::create_directories(dir.path() / "programs");
  for (const char* name : {"scsi", "setup"}) {
    WriteScript(dir.path() / "programs" / name,
                std::string("echo \"") + name + " $*\" >> '" + log.string() + "'");
  }
  auto launcher = platform::devdir::MakeDeviceDirLauncher(dir.path().string());
  const platform::Clock clock(0.05);
  Lines lines;
  // The work folder of a Windows path does not matter: the name picks the program.
  PackagePrograms programs(*launcher, "C:\\Temp\\VeltoUpdate\\", clock, lines.sink());
  programs.InstallDrivers();
  programs.RunStorageModeSwitch();
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (ReadFile(log).find("scsi") == std::string::npos &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(ReadFile(log), "setup /Verysilent\nscsi \n");
  programs.InstallOldDrivers();
  EXPECT_NE(lines.joined().find("setupOLD.exe: program not found"), std::string::npos)
      << lines.joined();
}

}  // namespace
}  // namespace velto::host
