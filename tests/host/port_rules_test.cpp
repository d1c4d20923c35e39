// The rules that read port numbers and roles out of device names, the service search's instance
// rule, and the naming of Linux USB ports: pure functions, so they run under Wine too.
#include <gtest/gtest.h>

#include "host/port_discovery.h"
#include "platform/port_name.h"

namespace velto::host {
namespace {

TEST(PortNameRule, ReadsTheNumberTheWayWindowsNamesPorts) {
  const struct {
    const char* name;
    int number;
  } cases[] = {
      {"Mobile WiFi Diagnostics Interface (COM12)", 12},
      {"Diagnostics Interface (COM10)", 10},
      {"HS-USB QDLoader 9008 (COM4)", 4},
      {"COM", 0},                             // no ")"
      {"Diagnostics Interface (COM)", 0},     // no digits
      {"Diagnostics Interface (COM12", 0},    // no ")"
      {"Diagnostics Interface COM12", 0},     // no ")"
      {"Port (COM3) and (COM4)", 3},          // the first COM, cut at the first ")"
      {"Port (COM7x)", 7},                    // leading digits only
      {"Port (COMx7)", 0},                    // no leading digits
      {"ABC5)", 5},                           // no COM: the whole name, three skipped
      {"Diag (COM99999999999999999999)", 0},  // far above any port: refused, no wrap-around
      {"Diag (COM1000001)", 0},               // just above the largest accepted number
      {"Diag (COM1000000)", 1000000},
      {"Ger\xe4t Diag (COM7)", 7},                    // Latin-1 bytes around the number
      {"\xe8\xae\xbe\xe5\xa4\x87 Diag (COM21)", 21},  // UTF-8 (Chinese) text before it
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::PortNumberFromName(c.name), c.number) << c.name;
  }
}

TEST(PortNameRule, RolesByNameAndCase) {
  EXPECT_TRUE(IsDiagName("Mobile WiFi Diagnostics Interface (COM3)"));
  EXPECT_FALSE(IsDiagName("mobile wifi diagnostics interface (COM3)"));  // lower case only
  EXPECT_FALSE(IsDiagName("HS-USB QDLoader 9008 (COM4)"));
  EXPECT_TRUE(IsDiagOrDownloadName("HS-USB QDLoader 9008 (COM4)"));
  EXPECT_TRUE(IsDiagOrDownloadName("hs-usb qdloader 9008 (COM4)"));  // any case for the loader
  EXPECT_FALSE(IsDiagOrDownloadName("Mobile WiFi PC UI Interface (COM11)"));
  // A flash programmer's port that its driver calls a diagnostics port is the download mode's.
  EXPECT_FALSE(IsDiagName("Qualcomm HS-USB Diagnostics 9008 (COM7)"));
  EXPECT_TRUE(IsDownloadName("Qualcomm HS-USB Diagnostics 9008 (COM7)"));
  EXPECT_TRUE(IsDiagOrDownloadName("Qualcomm HS-USB Diagnostics 9008 (COM7)"));
  // The port number is no product id.
  EXPECT_TRUE(IsDiagName("Mobile WiFi Diagnostics Interface (COM9008)"));

  EXPECT_TRUE(IsUsbDiskName("USB Flash Disk"));
  EXPECT_FALSE(IsUsbDiskName("Generic Usb Device"));
  EXPECT_TRUE(IsUsbDiskPresent({{"SATA Disk", ""}, {"Kingston USB Device", "/dev/sdb"}}));
  EXPECT_FALSE(IsUsbDiskPresent({{"Generic Usb Device", ""}}));
  EXPECT_FALSE(IsUsbDiskPresent({}));

  EXPECT_EQ(PortNumberFromPortName("COM10"), 10);
  EXPECT_EQ(PortNumberFromPortName("COM7"), 7);
  EXPECT_EQ(PortNumberFromPortName("COM"), 0);  // the workers take 0 as no port
  EXPECT_EQ(PortNumberFromPortName("COM99999999999"), 0);
}

TEST(PortNameRule, InstanceValueOfEachService) {
  const DiagService last = kDiagServices[0];
  const DiagService first = kDiagServices[2];
  ASSERT_STREQ(first.name, "qcusbser");
  EXPECT_EQ(InstanceValueName(last, 3), "2");
  EXPECT_EQ(InstanceValueName(last, 1), "0");
  EXPECT_EQ(InstanceValueName(last, 0), "-1");  // looked for and never found
  EXPECT_EQ(InstanceValueName(first, 3), "0");
  EXPECT_EQ(InstanceValueName(first, 0), std::nullopt);  // skipped without a lookup
  EXPECT_EQ(InstanceValueName(last, 0xFFFFFFFFu), "4294967294");
  for (std::size_t i = 0; i < kDiagServices.size(); ++i) {
    EXPECT_EQ(kDiagServices[i].first_instance, i == 2) << kDiagServices[i].name;
  }
}

platform::HostPort UsbPort(const char* kernel, int number, std::uint16_t vendor,
                           std::uint16_t product, int interface_number, const char* product_name,
                           const char* driver = "option") {
  platform::HostPort p;
  p.kernel_name = kernel;
  p.path = std::string("/dev/") + kernel;
  p.number = number;
  p.service = driver;
  p.usb =
      platform::UsbInterfaceFacts{vendor, product, interface_number, driver, "Maker", product_name};
  return p;
}

TEST(UsbPortNaming, TheTableGivesEachInterfaceItsRoleAndName) {
  const UsbDeviceTable table = UsbDeviceTable::BuiltIn();
  const struct {
    platform::HostPort port;
    PortRole role;
    const char* name;
  } cases[] = {
      {UsbPort("ttyUSB0", 1, 0x05C6, 0x9025, 0, "Router"), PortRole::kDiagnostic,
       "Mobile WiFi Diagnostics Interface (COM1)"},
      {UsbPort("ttyUSB1", 2, 0x05C6, 0x9025, 1, "Router"), PortRole::kOther,
       "USB Serial Port (COM2)"},
      {UsbPort("ttyUSB3", 4, 0x05C6, 0x9008, 0, "QHSUSB__BULK", "qcserial"), PortRole::kDownload,
       "HS-USB QDLoader 9008 (COM4)"},
      // A product's own text never makes a port a diagnostic or download port.
      {UsbPort("ttyUSB5", 6, 0x1234, 0x5678, 0, "Diag QDLoader"), PortRole::kOther,
       "USB Serial Port (COM6)"},
      {UsbPort("ttyACM0", 1001, 0x05C6, 0x9025, -1, "Router"), PortRole::kOther,
       "USB Serial Port (COM1001)"},
  };
  for (const auto& c : cases) {
    const DiscoveredPort d = NameUsbPort(c.port, table);
    EXPECT_EQ(d.role, c.role) << c.name;
    EXPECT_EQ(d.name, c.name);
    EXPECT_EQ(platform::PortNumberFromName(d.name), c.port.number);
    EXPECT_EQ(IsDiagOrDownloadName(d.name), c.role != PortRole::kOther) << c.name;
    EXPECT_NE(d.detail.find(c.port.path), std::string::npos) << d.detail;
  }
  platform::HostPort bare;
  bare.path = "/dev/ttyUSB9";
  bare.number = 10;
  EXPECT_EQ(NameUsbPort(bare, table).name, "USB Serial Port (COM10)");
}

TEST(UsbPortNaming, AWrongDriverIsShownToTheUser) {
  const auto d = NameUsbPort(UsbPort("ttyUSB0", 1, 0x05C6, 0x9008, 0, "x", "usbserial_generic"),
                             UsbDeviceTable::BuiltIn());
  EXPECT_NE(d.detail.find("served by usbserial_generic (the table expects qcserial)"),
            std::string::npos)
      << d.detail;
}

TEST(HolderAdvice, NamesEachProcessAndWhatToDo) {
  EXPECT_EQ(HolderAdvice("COM1", {}), "");
  const std::string mm = HolderAdvice("/dev/ttyUSB0", {{812, "ModemManager"}});
  EXPECT_NE(mm.find("/dev/ttyUSB0 is held by ModemManager (pid 812)"), std::string::npos) << mm;
  EXPECT_NE(mm.find("70-velto.rules"), std::string::npos) << mm;
  const std::string other = HolderAdvice("COM3", {{5, "minicom"}, {6, ""}});
  EXPECT_NE(other.find("minicom (pid 5), a process (pid 6)"), std::string::npos) << other;
  EXPECT_NE(other.find("Close that program"), std::string::npos) << other;
}

}  // namespace
}  // namespace velto::host

namespace velto::host {
namespace {

// What the Linux backend gives: ports without names, with USB facts, and no service lists.
class UsbOnlyDevices final : public platform::HostDevices {
 public:
  std::vector<platform::HostPort> ports;
  std::optional<std::vector<platform::HostPort>> ListPorts() override { return ports; }
  std::optional<std::vector<platform::HostDisk>> ListDisks() override {
    return std::vector<platform::HostDisk>{};
  }
  bool HasServiceRegistry() const override { return false; }
  std::optional<std::uint32_t> ServiceCount(const std::string&) override { return std::nullopt; }
  std::optional<std::string> ServiceInstance(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> InstancePortName(const std::string&) override { return std::nullopt; }
  void Rescan() override {}
  std::vector<platform::PortHolder> Holders(const platform::HostPort&) override { return {}; }
  bool WaitForChange(std::uint32_t) override { return false; }
};

TEST(UsbPortDiscovery, TheTableStandsInForTheServiceLists) {
  UsbOnlyDevices devices;
  PortDiscovery discovery(devices, UsbDeviceTable::BuiltIn());
  int port = -1;
  EXPECT_FALSE(discovery.FindDiagPortInRegistry(port));

  // A modem of another maker, then the router's composite device (diagnostic on interface 0).
  devices.ports = {UsbPort("ttyUSB0", 1, 0x12D1, 0x1506, 0, "Other modem"),
                   UsbPort("ttyUSB1", 2, 0x05C6, 0x9025, 1, "Router"),
                   UsbPort("ttyUSB2", 3, 0x05C6, 0x9025, 0, "Router")};
  EXPECT_TRUE(discovery.FindDiagPortInRegistry(port));
  EXPECT_EQ(port, 3);
  EXPECT_TRUE(discovery.FindDiagOrDownloadPort(port));
  EXPECT_EQ(port, 3);
  EXPECT_FALSE(discovery.IsDiagPortGone(3));
  EXPECT_TRUE(discovery.IsDiagPortGone(1));

  // It resets into download mode under another tty: qcusbser's first instance.
  devices.ports = {UsbPort("ttyUSB0", 1, 0x12D1, 0x1506, 0, "Other modem"),
                   UsbPort("ttyUSB4", 5, 0x05C6, 0x9008, 0, "QHSUSB", "qcserial")};
  EXPECT_TRUE(discovery.IsDiagPortGone(3));
  EXPECT_TRUE(discovery.FindDiagPortInRegistry(port));
  EXPECT_EQ(port, 5);
  EXPECT_TRUE(discovery.FindDiagOrDownloadPort(port));
  EXPECT_EQ(port, 5);
}

}  // namespace
}  // namespace velto::host
