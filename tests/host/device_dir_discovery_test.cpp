// Discovery against a device directory: the service search, the name rules over present ports,
// disks, and damaged entries.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "device_dir_fixture.h"
#include "host/port_discovery.h"
#include "platform/devdir/devdir_host_devices.h"

namespace velto::host {
namespace {

using testing::DeviceDirFixture;

// Discovery reads the number from the parentheses of a port name, and it matches names case by
// case, as the lower-case COM2 name in the departure test shows.
constexpr const char* kDiag3 = "Mobile WiFi Diagnostics Interface (COM3)";
constexpr const char* kLoader4 = "HS-USB QDLoader 9008 (COM4)";
constexpr const char* kUi11 = "Mobile WiFi PC UI Interface (COM11)";

// The members are built in the order they are declared, so devices is built before discovery,
// which takes *devices; swapping the two members would hand discovery an empty pointer.
struct Discovery {
  explicit Discovery(const DeviceDirFixture& d)
      : devices(platform::devdir::MakeDeviceDirHostDevices(d.dir())),
        discovery(*devices, UsbDeviceTable::BuiltIn()) {}
  // -1 stands for a failed search; a found port can still be 0, as the case of a name without a
  // number shows.
  int Registry() {
    int port = -1;
    return discovery.FindDiagPortInRegistry(port) ? port : -1;
  }
  int DiagOrDownload() {
    int port = -1;
    return discovery.FindDiagOrDownloadPort(port) ? port : -1;
  }
  std::unique_ptr<platform::HostDevices> devices;
  PortDiscovery discovery;
};

// From these cases: kvodcdiag gives its last instance and qcusbser its first, kvoser is searched
// before qcusbser, and a service with no instances is passed over. A service whose instance leads
// to no present port ends the search with nothing.
TEST(DeviceDirDiscovery, ServiceSearch) {
  struct Case {
    const char* what;
    void (*setup)(DeviceDirFixture&);
    int port;  // -1: not found
  };
  const Case cases[] = {
      {"the last instance of the first service",
       [](DeviceDirFixture& d) {
         d.AddPort("Diag A (COM5)");
         d.AddPort("Diag B (COM6)");
         d.AddInstance("kvodcdiag", 0, "Diag A (COM5)");
         d.AddInstance("kvodcdiag", 1, "Diag B (COM6)");
       },
       6},
      {"an earlier service wins even when the later one's device is attached",
       [](DeviceDirFixture& d) {
         d.AddPort("Diag A (COM5)");
         d.AddPort("Diag B (COM8)");
         d.AddInstance("qcusbser", 0, "Diag B (COM8)");
         d.AddInstance("kvoser", 0, "Diag A (COM5)");
       },
       5},
      {"qcusbser gives its first instance",
       [](DeviceDirFixture& d) {
         d.AddPort("Diag A (COM5)");
         d.AddPort("Diag B (COM9)");
         d.AddInstance("qcusbser", 0, "Diag B (COM9)");
         d.AddInstance("qcusbser", 1, "Diag A (COM5)");
       },
       9},
      {"a Count of 0 fails for that service and the search goes on",
       [](DeviceDirFixture& d) {
         d.AddEmptyService("kvodcdiag");
         d.AddEmptyService("qcusbser");
         d.AddPort("Diag A (COM7)");
         d.AddInstance("vxdcdiag", 0, "Diag A (COM7)");
       },
       7},
      {"PortName COM10 gives 10",
       [](DeviceDirFixture& d) {
         d.AddPort("Diag (COM10)");
         d.AddInstance("kvodcdiag", 0, "Diag (COM10)");
       },
       10},
      {"a port name without a number gives 0 (no port)",
       [](DeviceDirFixture& d) {
         d.AddPort("Diag (COM)");
         d.AddInstance("kvodcdiag", 0, "Diag (COM)");
       },
       0},
      {"an instance whose device has gone: no port, and no fallback to later services",
       [](DeviceDirFixture& d) {
         d.AddInstance("kvodcdiag", 0, "Diag (COM3)");
         d.AddPort("Diag (COM4)");
         d.AddInstance("vxdcdiag", 0, "Diag (COM4)");
       },
       -1},
      {"an instance pointing at a dangling port",
       [](DeviceDirFixture& d) {
         d.AddDanglingPort("Diag (COM3)");
         d.AddInstance("kvodcdiag", 0, "Diag (COM3)");
       },
       -1},
      {"no service at all", [](DeviceDirFixture& d) { d.AddPort(kDiag3); }, -1},
  };
  // Each case gets its own directory, removed at the end of its pass, and the Discovery is built
  // only after setup.
  for (const auto& c : cases) {
    DeviceDirFixture dir;
    c.setup(dir);
    Discovery d(dir);
    EXPECT_EQ(d.Registry(), c.port) << c.what;
  }
}

// The UI port COM11 is never chosen, and the loader on COM4 is chosen only after COM3 has gone.
// Once the loader has gone too, nothing is found although COM11 is still there.
TEST(DeviceDirDiscovery, DiagnosticOrDownloadPortAndItsDeparture) {
  DeviceDirFixture dir;
  dir.AddPort(kUi11);
  dir.AddPort(kLoader4);
  dir.AddPort(kDiag3);
  dir.AddPort("mobile wifi diagnostics interface (COM2)");  // lower case: not a diagnostic port
  Discovery d(dir);
  EXPECT_EQ(d.DiagOrDownload(), 3);  // ascending numbers: COM3 comes first
  EXPECT_FALSE(d.discovery.IsDiagPortGone(3));
  EXPECT_TRUE(d.discovery.IsDiagPortGone(2));
  EXPECT_TRUE(d.discovery.IsDiagPortGone(4));  // a download port is not a diagnostic port

  dir.RemovePort(kDiag3);
  EXPECT_TRUE(d.discovery.IsDiagPortGone(3));
  EXPECT_EQ(d.DiagOrDownload(), 4);
  dir.RemovePort(kLoader4);
  EXPECT_EQ(d.DiagOrDownload(), -1);
}

// None of these names yields a number: no parentheses, a number too large to hold, or no digits.
// So all three are listed with number 0 and none of them is chosen.
TEST(DeviceDirDiscovery, DamagedEntriesAreSkipped) {
  DeviceDirFixture dir;
  dir.AddDanglingPort("Mobile WiFi Diagnostics Interface (COM2)");
  dir.AddPort("Diagnostics without a number");
  dir.AddPort("Diagnostics (COM99999999999999999999)");
  dir.AddPort("Diagnostics (COM)");
  dir.AddPort(".tmp-Diagnostics (COM1)");  // half-published
  Discovery d(dir);
  EXPECT_EQ(d.DiagOrDownload(), -1);
  const auto ports = d.discovery.Ports();
  ASSERT_TRUE(ports);
  EXPECT_EQ(ports->size(), 3u);  // the dangling and the hidden entry are not present ports
  for (const auto& p : *ports) EXPECT_EQ(p.number, 0) << p.name;

  // The same Discovery finds a port added after it was built, so each search reads the directory
  // again.
  dir.AddPort("Mobile WiFi Diagnostics Interface (COM21)");
  EXPECT_EQ(d.DiagOrDownload(), 21);
}

// Only the second disk name counts as a USB disk; the first is present but does not.
TEST(DeviceDirDiscovery, UsbDisks) {
  DeviceDirFixture dir;
  Discovery d(dir);
  EXPECT_FALSE(d.discovery.IsUsbDiskPresent());
  dir.AddDisk("Generic Usb Device");
  EXPECT_FALSE(d.discovery.IsUsbDiskPresent());
  dir.AddDisk("USB Flash Disk");
  EXPECT_TRUE(d.discovery.IsUsbDiskPresent());
}

// Two routers: the one at 1-1.5 has the lower numbers, so the name rules alone pick it.
constexpr const char* kFarDiag = "Mobile WiFi Diagnostics Interface (COM2)";
constexpr const char* kNearDiag = "Mobile WiFi Diagnostics Interface (COM12)";
constexpr const char* kNearLoader = "HS-USB QDLoader 9008 (COM13)";

// kvodcdiag gives its last instance, so a plain registry search lands on the far router (COM2).
// The loader's location can be written before its port exists, because SetLocation only writes a
// file.
void TwoRouters(DeviceDirFixture& d, bool located) {
  d.AddPort(kFarDiag);
  d.AddPort(kNearDiag);
  d.AddInstance("kvodcdiag", 0, kNearDiag);
  d.AddInstance("kvodcdiag", 1, kFarDiag);
  if (located) {
    d.SetLocation(kFarDiag, "1-1.5\n");
    d.SetLocation(kNearDiag, "1-1.3\n");
    d.SetLocation(kNearLoader, "1-1.3\n");
  }
}

// The near router re-enumerates into its download mode.
void NearGoesToDownloadMode(DeviceDirFixture& d) {
  d.RemovePort(kNearDiag);
  d.AddPort(kNearLoader);
}

// All three searches share one directory: plain uses only the name rules, pinned is given a place,
// and followed takes the place of the port it follows.
TEST(DeviceDirLocation, TheSearchesKeepToTheRoutersPlace) {
  DeviceDirFixture d;
  TwoRouters(d, true);
  Discovery plain(d), pinned(d), followed(d);
  EXPECT_EQ(plain.Registry(), 2);
  EXPECT_EQ(plain.DiagOrDownload(), 2);
  pinned.discovery.SetRouterLocation("1-1.3");
  EXPECT_EQ(pinned.Registry(), 12);
  EXPECT_EQ(pinned.DiagOrDownload(), 12);
  followed.discovery.FollowRouterOn(12);
  EXPECT_EQ(followed.discovery.search_location(), "1-1.3");

  // The near router's COM12 is replaced by the loader on COM13 at the same place, 1-1.3.
  NearGoesToDownloadMode(d);
  EXPECT_EQ(plain.DiagOrDownload(), 2);  // the wrong router, by the name rules
  EXPECT_EQ(pinned.DiagOrDownload(), 13);
  EXPECT_EQ(followed.DiagOrDownload(), 13);
  EXPECT_TRUE(pinned.discovery.IsDiagPortGone(12));
  EXPECT_FALSE(pinned.discovery.IsRouterPortGone(13));
  // A port at another place is never the router's, even when it has the number asked about.
  EXPECT_TRUE(pinned.discovery.IsDiagPortGone(2));

  // Nothing at the place that was named: nothing is found, whatever else is present.
  pinned.discovery.SetRouterLocation("2-4");
  // A place that nothing is plugged into gives -1 from both searches, although both routers' ports
  // are still present.
  EXPECT_EQ(pinned.Registry(), -1);
  EXPECT_EQ(pinned.DiagOrDownload(), -1);
}

// FollowRouterOn(12) finds no location file, so the search location stays empty and the loader's
// switch sends the search back to COM2.
TEST(DeviceDirLocation, WithoutLocationsTheNameRulesDecide) {
  DeviceDirFixture d;
  TwoRouters(d, false);
  Discovery followed(d);
  followed.discovery.FollowRouterOn(12);
  EXPECT_EQ(followed.discovery.search_location(), "");
  NearGoesToDownloadMode(d);
  EXPECT_EQ(followed.DiagOrDownload(), 2);
}

// A trailing newline is dropped and only the first line is kept. A space, a control character or
// empty text gives no location, and the 65-character line below is too long.
TEST(DeviceDirLocation, OnlyAShortPrintableLineIsALocation) {
  const struct {
    const char* text;
    const char* location;
  } cases[] = {
      {"1-1.3\n", "1-1.3"},
      {"1-1.3", "1-1.3"},
      {"Port_#0003.Hub_#0001\nmore", "Port_#0003.Hub_#0001"},
      {"1 1", ""},
      {"1-1\x01", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    DeviceDirFixture d;
    d.AddPort(kNearDiag);
    d.SetLocation(kNearDiag, c.text);
    // Each pass reads the port list straight from host devices, without a PortDiscovery.
    const auto ports = platform::devdir::MakeDeviceDirHostDevices(d.dir())->ListPorts();
    ASSERT_TRUE(ports && ports->size() == 1u);
    EXPECT_EQ(ports->front().location, c.location) << c.text;
  }
  DeviceDirFixture d;
  d.AddPort(kNearDiag);
  d.SetLocation(kNearDiag, std::string(65, '1'));
  EXPECT_EQ(platform::devdir::MakeDeviceDirHostDevices(d.dir())->ListPorts()->front().location, "");
}

// With no device list every search fails, and IsDiagPortGone answers false. The finds leave port
// untouched on failure, so it is still -1.
TEST(DeviceDirDiscovery, AFolderThatIsNotThereGivesNoLists) {
  auto devices = platform::devdir::MakeDeviceDirHostDevices("/nonexistent/velto-devdir");
  PortDiscovery discovery(*devices, UsbDeviceTable::BuiltIn());
  int port = -1;
  EXPECT_FALSE(discovery.Ports());
  EXPECT_FALSE(discovery.FindDiagOrDownloadPort(port));
  EXPECT_FALSE(discovery.IsDiagPortGone(3));  // no device list: "not gone" by rule
  EXPECT_FALSE(discovery.FindDiagPortInRegistry(port));
  EXPECT_FALSE(discovery.IsUsbDiskPresent());
  EXPECT_EQ(port, -1);
}

// Reads the whole file as text, for the table and the rules file below.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The shipped table file and the rules file stay in step with the table built into the program.
TEST(ShippedDeviceData, MatchesTheBuiltInTable) {
  // The file is merged into an empty table, so from_file holds only what the file gives.
  UsbDeviceTable from_file;
  std::string error;
  ASSERT_TRUE(from_file.Merge(ReadFile(VELTO_SOURCE_DIR "/data/usb-devices.json"), error)) << error;
  const UsbDeviceTable built_in = UsbDeviceTable::BuiltIn();
  ASSERT_EQ(from_file.devices().size(), built_in.devices().size());
  const std::string rules = ReadFile(VELTO_SOURCE_DIR "/data/70-velto.rules");
  for (const auto& d : built_in.devices()) {
    const UsbDevice* f = from_file.FindDevice(d.id);
    ASSERT_NE(f, nullptr) << UsbIdText(d.id);
    EXPECT_EQ(f->name, d.name);
    EXPECT_EQ(f->driver, d.driver);
    ASSERT_EQ(f->ports.size(), d.ports.size());
    for (std::size_t i = 0; i < d.ports.size(); ++i) {
      EXPECT_EQ(f->ports[i].interface_number, d.ports[i].interface_number);
      EXPECT_EQ(f->ports[i].role, d.ports[i].role);
      EXPECT_EQ(f->ports[i].service, d.ports[i].service);
    }
    // The vendor is taken from the first four characters of the id text and the product from
    // everything after the separator at index 4.
    const std::string id = UsbIdText(d.id);
    // ENV{ID_MM_DEVICE_IGNORE}="1" is the udev property that tells ModemManager to leave the
    // device's ports alone.
    const std::string line = "ATTRS{idVendor}==\"" + id.substr(0, 4) + "\", ATTRS{idProduct}==\"" +
                             id.substr(5) + "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
    EXPECT_NE(rules.find(line), std::string::npos) << line;
    // The logged-in user may open the router's ports without the dialout group.
    const std::string access = "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" + id.substr(0, 4) +
                               "\", ATTRS{idProduct}==\"" + id.substr(5) + "\", TAG+=\"uaccess\"";
    EXPECT_NE(rules.find(access), std::string::npos) << access;
  }
  // The storage lists are compared only by their counts.
  EXPECT_EQ(from_file.storage().size(), built_in.storage().size());
}

}  // namespace
}  // namespace velto::host
