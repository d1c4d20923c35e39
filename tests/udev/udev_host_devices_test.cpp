// The Linux backend on the real libudev, with umockdev playing sysfs, the udev database, the
// /dev nodes and the hotplug events: what enumeration, the walk up to the USB interface and
// device, the monitor and the holder scan make of a router's records, and the command line on
// top of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "host/port_discovery.h"
#include "platform/host_devices.h"
#include "platform/posix/port_holders.h"
#include "sim/router.h"
#include "support/process.h"
#include "support/temp_folder.h"
#include "udev/udev_testbed.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

const std::string kBus = "/devices/pci0000:00/0000:00:14.0/usb1/1-1";

std::string UsbDevice(const std::string& name, const std::string& vendor,
                      const std::string& product, const std::string& text) {
  return "P: " + kBus + "/" + name +
         "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nA: idVendor=" + vendor +
         "\nA: idProduct=" + product + "\nA: product=" + text + "\n\n";
}

std::string Interface(const std::string& device, int number, const std::string& driver) {
  const std::string n = "0" + std::to_string(number);
  return "P: " + kBus + "/" + device + "/" + device + ":1." + std::to_string(number) +
         "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nL: driver=../../../../../../bus/usb/"
         "drivers/" +
         driver + "\nA: bInterfaceNumber=" + n + "\nA: bInterfaceClass=ff\n\n";
}

std::string TtyPath(const std::string& device, int interface, const std::string& tty) {
  return kBus + "/" + device + "/" + device + ":1." + std::to_string(interface) + "/" + tty +
         "/tty/" + tty;
}

// A tty node under an interface; `properties` are extra udev database lines ("E: K=V\n").
std::string Tty(const std::string& device, int interface, const std::string& tty,
                const std::string& properties = {}) {
  return "P: " + TtyPath(device, interface, tty) + "\nN: " + tty +
         "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + tty + "\n" + properties + "\n";
}

// The router's composite device at 1-1.3: diagnostic port on interface 0, a modem port on 1.
std::string RouterAt13() {
  return UsbDevice("1-1.3", "05c6", "9025", "Mobile WiFi") + Interface("1-1.3", 0, "option") +
         Interface("1-1.3", 1, "option") + Tty("1-1.3", 0, "ttyUSB0") + Tty("1-1.3", 1, "ttyUSB1");
}

// Another router at 1-1.5 whose udev database has the full properties, ModemManager's mark
// among them.
std::string RouterAt15HeldByModemManager() {
  return UsbDevice("1-1.5", "05c6", "9025", "Mobile WiFi") + Interface("1-1.5", 0, "option") +
         Tty("1-1.5", 0, "ttyUSB3",
             "E: ID_VENDOR_ID=05c6\nE: ID_MODEL_ID=9025\nE: ID_USB_INTERFACE_NUM=00\n"
             "E: ID_USB_DRIVER=option\nE: ID_MM_CANDIDATE=1\n");
}

// A router still in storage mode (a USB disk) at 1-1.4, an internal disk, another maker's
// serial adapter at 1-2 and the machine's own serial line.
std::string Bystanders() {
  return UsbDevice("1-1.4", "05c6", "f000", "Mobile WiFi Storage") + "P: " + kBus +
         "/1-1.4/1-1.4:1.0/host6/target6:0:0/6:0:0:0/block/sdb\nN: sdb\nE: SUBSYSTEM=block\n"
         "E: DEVTYPE=disk\nE: ID_BUS=usb\nE: ID_VENDOR=Velto\nE: ID_MODEL=Mobile_WiFi\n\n"
         "P: /devices/pci0000:00/0000:00:17.0/ata1/host0/target0:0:0/0:0:0:0/block/sda\nN: sda\n"
         "E: SUBSYSTEM=block\nE: DEVTYPE=disk\nE: ID_BUS=ata\nE: ID_MODEL=Internal\n\n" +
         UsbDevice("1-2", "0403", "6001", "FT232R USB UART") + Interface("1-2", 0, "ftdi_sio") +
         Tty("1-2", 0, "ttyUSB2") +
         "P: /devices/pnp0/00:04/tty/ttyS0\nN: ttyS0\nE: SUBSYSTEM=tty\n\n"
         // What a program may catch of a USB serial port as it leaves: the tty still there, the
         // USB device above it gone.
         "P: /devices/platform/leaving/tty/ttyUSB7\nN: ttyUSB7\nE: SUBSYSTEM=tty\n"
         "E: DEVNAME=/dev/ttyUSB7\nE: ID_VENDOR_ID=05c6\nE: ID_MODEL_ID=9025\n"
         "E: ID_USB_INTERFACE_NUM=00\n\n";
}

class UdevBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UdevTestbed::Active()) GTEST_SKIP() << "run under umockdev-wrapper";
  }
  void Add(const std::string& records) {
    std::string error;
    ASSERT_TRUE(testbed_.Add(records, error)) << error;
  }
  // The router at 1-1.3 leaves in diagnostic mode and comes back in download mode on ttyUSB4.
  // It goes as the kernel takes a device away, its ttys before the USB device above them, so that
  // whenever a program looks in between it sees each tty whole or not at all. Each tty's event
  // goes just before its records do, since umockdev builds an event from them.
  void Reenumerate() {
    for (const auto& [interface, tty] : {std::pair{0, "ttyUSB0"}, std::pair{1, "ttyUSB1"}}) {
      const std::string path = "/sys" + TtyPath("1-1.3", interface, tty);
      testbed_.Event(path, "remove");
      testbed_.Remove(path);
    }
    testbed_.Remove("/sys" + kBus + "/1-1.3");
    Add(UsbDevice("1-1.3", "05c6", "9008", "QHSUSB__BULK") + Interface("1-1.3", 0, "qcserial") +
        Tty("1-1.3", 0, "ttyUSB4"));
    testbed_.Event("/sys" + TtyPath("1-1.3", 0, "ttyUSB4"), "add");
  }

  UdevTestbed testbed_;
};

const platform::HostPort* Find(const std::vector<platform::HostPort>& ports,
                               const std::string& kernel_name) {
  for (const auto& p : ports) {
    if (p.kernel_name == kernel_name) return &p;
  }
  return nullptr;
}

TEST_F(UdevBackend, ListsExactlyThePortsAndDisksTheRecordsSay) {
  Add(RouterAt13() + RouterAt15HeldByModemManager() + Bystanders());
  auto devices = platform::MakeSystemHostDevices();
  const auto ports = devices->ListPorts();
  ASSERT_TRUE(ports);
  ASSERT_EQ(ports->size(), 4u);  // ttyS0 is no USB serial port, ttyUSB7 no longer one

  struct Row {
    const char* tty;
    int number;
    std::uint16_t product;
    int interface;
    const char* driver;
    const char* location;
    bool modem_manager;
  };
  // ttyUSB0 to 2 have no database properties: their facts come from the parents' attributes.
  for (const Row& row : {Row{"ttyUSB0", 1, 0x9025, 0, "option", "1-1.3", false},
                         Row{"ttyUSB1", 2, 0x9025, 1, "option", "1-1.3", false},
                         Row{"ttyUSB2", 3, 0x6001, 0, "ftdi_sio", "1-2", false},
                         Row{"ttyUSB3", 4, 0x9025, 0, "option", "1-1.5", true}}) {
    SCOPED_TRACE(row.tty);
    const platform::HostPort* p = Find(*ports, row.tty);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->number, row.number);
    EXPECT_EQ(p->path, std::string("/dev/") + row.tty);
    ASSERT_TRUE(p->usb);
    EXPECT_EQ(p->usb->product, row.product);
    EXPECT_EQ(p->usb->interface_number, row.interface);
    EXPECT_EQ(p->usb->driver, row.driver);
    EXPECT_EQ(p->location, row.location);
    EXPECT_EQ(p->modem_manager_candidate, row.modem_manager);
  }

  const auto disks = devices->ListDisks();
  ASSERT_TRUE(disks);
  ASSERT_EQ(disks->size(), 1u);
  EXPECT_EQ(disks->front().name, "Velto Mobile WiFi USB Device");
  EXPECT_EQ(disks->front().path, "/dev/sdb");

  host::PortDiscovery discovery(*devices, host::UsbDeviceTable::BuiltIn());
  const auto named = discovery.Ports();
  ASSERT_TRUE(named);
  std::vector<std::string> roles;
  for (const auto& p : *named) roles.push_back(host::PortRoleName(p.role));
  EXPECT_EQ(roles, (std::vector<std::string>{"diagnostic", "other", "other", "diagnostic"}));
  EXPECT_TRUE(discovery.IsUsbDiskPresent());
  int port = 0;
  ASSERT_TRUE(discovery.FindDiagOrDownloadPort(port));
  EXPECT_EQ(port, 1);
  discovery.SetRouterLocation("1-1.5");
  ASSERT_TRUE(discovery.FindDiagOrDownloadPort(port));
  EXPECT_EQ(port, 4);
  discovery.SetRouterLocation("1-2");
  EXPECT_FALSE(discovery.FindDiagOrDownloadPort(port));
}

TEST_F(UdevBackend, NamesTheProcessHoldingTheNode) {
  Add(RouterAt15HeldByModemManager());
  // A stand-in for ModemManager: a program of that name with the router's node open.
  TempFolder folder;
  const std::string stand_in = folder / "ModemManager";
  fs::copy_file("/bin/sleep", stand_in);
  RunningProcess holder({"/bin/sh", "-c", "exec \"$0\" 600 </dev/ttyUSB3", stand_in});
  ASSERT_TRUE(holder.started());

  auto devices = platform::MakeSystemHostDevices();
  const auto ports = devices->ListPorts();
  ASSERT_TRUE(ports && ports->size() == 1u);
  std::vector<platform::PortHolder> holders;
  for (int i = 0; i < 400 && holders.empty(); ++i) {
    holders = devices->Holders(ports->front());
    if (holders.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ASSERT_EQ(holders.size(), 1u);
  EXPECT_EQ(holders.front().pid, holder.pid());
  EXPECT_EQ(holders.front().name, "ModemManager");
}

TEST_F(UdevBackend, TheMonitorSeesTheRouterLeaveAndComeBackAtItsPlace) {
  Add(RouterAt15HeldByModemManager() + RouterAt13());
  auto devices = platform::MakeSystemHostDevices();
  host::PortDiscovery discovery(*devices, host::UsbDeviceTable::BuiltIn());
  discovery.FollowRouterOn(1);  // the router on ttyUSB0, at 1-1.3
  EXPECT_EQ(discovery.search_location(), "1-1.3");
  EXPECT_FALSE(devices->WaitForChange(0));  // the monitor listens from here on

  Reenumerate();
  EXPECT_TRUE(devices->WaitForChange(60000));
  EXPECT_TRUE(discovery.IsDiagPortGone(1));
  // The other router's diagnostic port comes first by the name rules; the location picks the
  // download port the router came back on.
  int port = 0;
  ASSERT_TRUE(discovery.FindDiagOrDownloadPort(port));
  EXPECT_EQ(port, 5);
  EXPECT_FALSE(discovery.IsRouterPortGone(5));

  // Without a location the name rules pick the first diagnostic or download port.
  host::PortDiscovery plain(*devices, host::UsbDeviceTable::BuiltIn());
  ASSERT_TRUE(plain.FindDiagOrDownloadPort(port));
  EXPECT_EQ(port, 4);
}

TEST_F(UdevBackend, PortsWatchFollowsTheRouterThroughItsReenumeration) {
  Add(RouterAt13());
  RunningProcess watch({VELTO_BINARY, "--json", "ports", "--watch"}, {"VELTO_DEVICE_DIR="});
  const auto first = watch.NextLine(60000);
  ASSERT_TRUE(first);
  const auto listing = nlohmann::json::parse(*first);
  // Ports are shown as Linux names them: /dev/ttyUSB0 is --port 0.
  EXPECT_EQ(listing["router_port"]["path"], "/dev/ttyUSB0");
  EXPECT_EQ(listing["router_port"]["number"], 0);
  EXPECT_EQ(listing["ports"][0]["location"], "1-1.3");

  Reenumerate();
  // Whenever the watch looks, the changes it reports add up to the two ports leaving and the
  // download port arriving, with the router's port moving to it; nothing else is ever added.
  std::set<std::string> removed;
  std::set<std::string> added;
  bool back = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!back || removed.size() < 2 || added.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    ASSERT_GT(left.count(), 0) << "removed " << removed.size() << ", added " << added.size()
                               << ", router back " << back;
    const auto line = watch.NextLine(static_cast<int>(left.count()));
    ASSERT_TRUE(line) << "no change reported";
    const auto event = nlohmann::json::parse(*line);
    if (event["kind"] == "port") {
      const std::string path = event["port"]["path"];
      if (event["event"] == "removed") {
        EXPECT_TRUE(removed.insert(path).second) << "removed twice: " << *line;
        continue;
      }
      EXPECT_TRUE(added.insert(path).second) << "added twice: " << *line;
      EXPECT_EQ(event["port"]["number"], 4) << *line;
      EXPECT_EQ(path, "/dev/ttyUSB4");
      EXPECT_EQ(event["port"]["role"], "download");
      EXPECT_EQ(event["port"]["location"], "1-1.3");
    }
    back = back || (event["kind"] == "router" && event["port"].is_object() &&
                    event["port"]["path"] == "/dev/ttyUSB4");
  }
  EXPECT_EQ(removed, (std::set<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
  EXPECT_EQ(added, (std::set<std::string>{"/dev/ttyUSB4"}));
  watch.Signal(SIGINT);
  EXPECT_EQ(watch.Wait().exit_status, 0);
}

// Copies bytes both ways between a node's pseudo-terminal and the simulator's port.
class Relay {
 public:
  Relay(int node, const std::string& sim_port)
      : node_(node), sim_(::open(sim_port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {
    termios t{};
    if (sim_ >= 0 && ::tcgetattr(sim_, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(sim_, TCSANOW, &t);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Relay() {
    stop_ = true;
    thread_.join();
    if (sim_ >= 0) ::close(sim_);
  }
  bool ok() const { return node_ >= 0 && sim_ >= 0; }

 private:
  void Run() {
    std::uint8_t buf[4096];
    while (!stop_) {
      pollfd p[2] = {{node_, POLLIN, 0}, {sim_, POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      bool moved = false;
      for (int i = 0; i < 2; ++i) {
        if (!(p[i].revents & POLLIN)) continue;
        const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n > 0) {
          moved = true;
          for (ssize_t done = 0; done < n && !stop_;) {
            const ssize_t w = ::write(p[1 - i].fd, buf + done, static_cast<std::size_t>(n - done));
            if (w > 0) done += w;
          }
        }
      }
      // A closed end hangs up until it is opened again: do not spin on it.
      if (!moved) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  int node_;
  int sim_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(UdevBackend, InfoFindsTheRouterThroughUdevAndTalksToItBehindTheNode) {
  Add(RouterAt13() + Bystanders());
  TempFolder sim_dir;
  sim::Router router(sim::SimConfig{}, sim_dir.path().string());
  std::string error;
  ASSERT_TRUE(router.Start(error)) << error;
  ASSERT_TRUE(router.WaitForMode(sim::Mode::kNormal, 10000));
  Relay relay(testbed_.NodeFd("/dev/ttyUSB0"), router.CurrentPort().second);
  ASSERT_TRUE(relay.ok());

  const ProcessResult r =
      RunProcess({VELTO_BINARY, "--json", "info"}, {"VELTO_DEVICE_DIR=", "VELTO_TIME_SCALE=0.05"});
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("861234567890123"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("/dev/ttyUSB0"), std::string::npos) << r.out;
  router.Stop();
}

}  // namespace
}  // namespace velto::testing
