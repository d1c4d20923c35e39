// The Linux backend reads a udev database that a test cannot fake, so what it reads is tested here
// as property sets: with the database, without it (sysfs attributes only), and damaged.
#include "platform/posix/udev_records.h"

#include <gtest/gtest.h>

namespace velto::platform::posix {
namespace {

TtyRecord Tty(std::string sysname, Properties props, Properties intf = {}, Properties dev = {}) {
  TtyRecord r;
  // The devnode is built from sysname before sysname is moved into the record; swapping these two
  // lines would build it from a moved-from string.
  r.devnode = "/dev/" + sysname;
  r.sysname = std::move(sysname);
  r.properties = std::move(props);
  r.interface_attrs = std::move(intf);
  r.device_attrs = std::move(dev);
  // Every record starts with a USB parent, so a case loses its USB device only through
  // WithoutUsbParent.
  r.usb_parent = true;
  return r;
}

// The same tty once its USB device has gone from under it (sysfs taken apart as it leaves).
TtyRecord WithoutUsbParent(TtyRecord r) {
  // Both the flag and usb_path are cleared, so neither can keep the record looking like a USB
  // port.
  r.usb_parent = false;
  r.usb_path.clear();
  return r;
}

// Port numbers follow the tty name, as in the last test: ttyUSB2 gives 3 and ttyACM3 gives 1001 +
// 3 = 1004. Names that are not ttyUSB or ttyACM followed by a plain index give no port at all.
TEST(UdevRecords, SerialPortsFromPropertySets) {
  // Underscores in database text become spaces, so "Mobile_WiFi" is expected back as "Mobile
  // WiFi". The interface number "02" is read as hex, giving 2.
  const Properties database = {{"DEVNAME", "/dev/ttyUSB2"}, {"ID_VENDOR_ID", "05c6"},
                               {"ID_MODEL_ID", "9025"},     {"ID_USB_INTERFACE_NUM", "02"},
                               {"ID_USB_DRIVER", "option"}, {"ID_VENDOR", "Qualcomm__Inc."},
                               {"ID_MODEL", "Mobile_WiFi"}, {"ID_BUS", "usb"}};
  // A port can exist without USB data: a vendor of only three digits drops the whole usb part but
  // still keeps port 5. A bad interface number or driver only blanks that one field, to -1 or "".
  // A driver name keeps its underscore ("ftdi_sio"), while device text turns each underscore into
  // a space ("QHSUSB__BULK" becomes "QHSUSB  BULK") and each control or high byte into '?'.
  const struct {
    const char* what;
    TtyRecord record;
    int number;  // 0: no port at all
    bool usb;
    std::uint16_t vendor, product;
    int interface_number;
    const char* driver;
    const char* product_name;
  } cases[] = {
      {"the udev database", Tty("ttyUSB2", database), 3, true, 0x05C6, 0x9025, 2, "option",
       "Mobile WiFi"},
      {"no database: the parents' sysfs attributes",
       Tty("ttyUSB0", {}, {{"bInterfaceNumber", "00"}, {"DRIVER", "qcserial"}},
           {{"idVendor", "05c6"}, {"idProduct", "9008"}, {"product", "QHSUSB__BULK"}}),
       1, true, 0x05C6, 0x9008, 0, "qcserial", "QHSUSB  BULK"},
      {"upper-case hex", Tty("ttyUSB1", {{"ID_VENDOR_ID", "05C6"}, {"ID_MODEL_ID", "900E"}}), 2,
       true, 0x05C6, 0x900E, -1, "", ""},
      {"a CDC ACM port",
       Tty("ttyACM3",
           {{"ID_VENDOR_ID", "1e0e"}, {"ID_MODEL_ID", "9001"}, {"ID_USB_INTERFACE_NUM", "01"}}),
       1004, true, 0x1E0E, 0x9001, 1, "", ""},
      {"IDs that are not four hex digits",
       Tty("ttyUSB4", {{"ID_VENDOR_ID", "5c6"}, {"ID_MODEL_ID", "zz08"}}), 5, false, 0, 0, -1, "",
       ""},
      {"an interface number that is not two hex digits",
       Tty("ttyUSB5",
           {{"ID_VENDOR_ID", "05c6"}, {"ID_MODEL_ID", "9025"}, {"ID_USB_INTERFACE_NUM", "0x2"}}),
       6, true, 0x05C6, 0x9025, -1, "", ""},
      {"device text with control bytes",
       Tty("ttyUSB6", {{"ID_VENDOR_ID", "05c6"}, {"ID_MODEL_ID", "9025"}}, {},
           {{"product", "Ro\x01uter\xff"}}),
       7, true, 0x05C6, 0x9025, -1, "", "Ro?uter?"},
      {"a driver name with an underscore of its own",
       Tty("ttyUSB7", {}, {{"DRIVER", "ftdi_sio"}}, {{"idVendor", "0403"}, {"idProduct", "6001"}}),
       8, true, 0x0403, 0x6001, -1, "ftdi_sio", ""},
      {"a driver name that is no identifier",
       Tty("ttyUSB8",
           {{"ID_VENDOR_ID", "05c6"}, {"ID_MODEL_ID", "9025"}, {"ID_USB_DRIVER", "op tion"}}),
       9, true, 0x05C6, 0x9025, -1, "", ""},
      {"no USB device above it, whatever the database still says",
       WithoutUsbParent(Tty("ttyUSB2", database)), 0, false, 0, 0, -1, "", ""},
      {"a serial port of the machine", Tty("ttyS0", {}), 0, false, 0, 0, -1, "", ""},
      {"a pseudo-terminal", Tty("ptmx", {}), 0, false, 0, 0, -1, "", ""},
      {"a leading zero", Tty("ttyUSB01", {}), 0, false, 0, 0, -1, "", ""},
      {"a huge index", Tty("ttyUSB99999999999", {}), 0, false, 0, 0, -1, "", ""},
      {"a name with more after the number", Tty("ttyUSB1/../../sda", {}), 0, false, 0, 0, -1, "",
       ""},
  };
  for (const auto& c : cases) {
    const auto port = ParseTtyRecord(c.record);
    // A zero number means the parser must refuse the record, so nothing else about it is checked.
    if (c.number == 0) {
      EXPECT_FALSE(port) << c.what;
      continue;
    }
    // ASSERT rather than EXPECT, so a missing port stops this test before port is dereferenced
    // below.
    ASSERT_TRUE(port) << c.what;
    EXPECT_EQ(port->number, c.number) << c.what;
    EXPECT_EQ(port->path, "/dev/" + c.record.sysname) << c.what;
    EXPECT_TRUE(port->name.empty()) << c.what;  // named by the table, not by the device
    // ASSERT again, so port->usb is only read when both sides agree it is present.
    ASSERT_EQ(port->usb.has_value(), c.usb) << c.what;
    if (!c.usb) continue;
    EXPECT_EQ(port->usb->vendor, c.vendor) << c.what;
    EXPECT_EQ(port->usb->product, c.product) << c.what;
    EXPECT_EQ(port->usb->interface_number, c.interface_number) << c.what;
    EXPECT_EQ(port->usb->driver, c.driver) << c.what;
    EXPECT_EQ(port->usb->product_name, c.product_name) << c.what;
  }
}

// A record whose devnode is some other node, here a disk, is refused rather than opened under the
// tty's number.
TEST(UdevRecords, ANodeThatIsNotTheTtysOwnIsRefused) {
  TtyRecord r = Tty("ttyUSB0", {{"ID_VENDOR_ID", "05c6"}, {"ID_MODEL_ID", "9008"}});
  r.devnode = "/dev/sda";
  EXPECT_FALSE(ParseTtyRecord(r));
  r.devnode.clear();  // no node given: the tty's own is used
  ASSERT_TRUE(ParseTtyRecord(r));
  EXPECT_EQ(ParseTtyRecord(r)->path, "/dev/ttyUSB0");
}

// UsbLocation accepts only a bus, a dash and a dot-separated chain of ports. It rejects root hubs
// ("usb1"), interface names with a colon, empty pieces, a second dash, a trailing dot and an
// overlong chain.
TEST(UdevRecords, TheLocationIsTheUsbDevicesPath) {
  const struct {
    const char* name;
    const char* location;
  } cases[] = {
      {"1-1.3", "1-1.3"},
      {"3-2", "3-2"},
      {"1-1.4.2.1", "1-1.4.2.1"},
      {"usb1", ""},
      {"1-1:1.0", ""},
      {"-1", ""},
      {"1-", ""},
      {"1-1..3", ""},
      {"1-.3", ""},
      {"1.2-3", ""},
      {"1-2-3", ""},
      {"1-1.3.", ""},
      {"", ""},
      {"1-1.1.1.1.1.1.1.1.1.1.1.1.1.1.1.1", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(UsbLocation(c.name), c.location) << c.name;

  // With usb_path set, the location is taken from it, and ID_MM_CANDIDATE sets the candidate flag.
  TtyRecord r = Tty("ttyUSB0", {{"ID_MM_CANDIDATE", "1"}});
  r.usb_path = "1-1.3";
  auto port = ParseTtyRecord(r);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->location, "1-1.3");
  EXPECT_TRUE(port->modem_manager_candidate);
  // The project's rules (or anyone's) telling ModemManager to stay away win over the mark.
  for (const char* ignore : {"ID_MM_DEVICE_IGNORE", "ID_MM_PORT_IGNORE"}) {
    // Each ignore property is erased again after its check, so every pass tests one of them on its
    // own against the candidate mark.
    r.properties[ignore] = "1";
    EXPECT_FALSE(ParseTtyRecord(r)->modem_manager_candidate) << ignore;
    r.properties.erase(ignore);
  }
}

// Each name is the vendor and model with underscores made spaces, followed by " USB Device", or
// only "USB Device" when they are absent. The bus property decides whether a disk counts as USB,
// not the model text. Without a database, the fourth field, a USB parent, decides.
TEST(UdevRecords, UsbDisksAreNamedLikeWindowsNamesThem) {
  const struct {
    DiskRecord record;
    const char* name;  // nullptr: not a USB disk
  } cases[] = {
      {{"sdb", "/dev/sdb", {{"ID_BUS", "usb"}, {"ID_VENDOR", "Mobile"}, {"ID_MODEL", "WiFi_Disk"}}},
       "Mobile WiFi Disk USB Device"},
      {{"sr1", "/dev/sr1", {{"ID_BUS", "usb"}}}, "USB Device"},
      {{"sda", "/dev/sda", {{"ID_BUS", "ata"}, {"ID_MODEL", "USB_lookalike"}}}, nullptr},
      {{"sdc", "/dev/sdc", {}, true}, "USB Device"},  // no database, a USB parent
      {{"nvme0n1", "/dev/nvme0n1", {}, false}, nullptr},
  };
  for (const auto& c : cases) {
    const auto disk = ParseDiskRecord(c.record);
    if (!c.name) {
      EXPECT_FALSE(disk) << c.record.sysname;
      continue;
    }
    ASSERT_TRUE(disk) << c.record.sysname;
    EXPECT_EQ(disk->name, c.name);
    EXPECT_EQ(disk->path, "/dev/" + c.record.sysname);
  }
}

// Index n of ttyUSB maps to n + 1 for n up to 999, and ttyACM numbers start at 1001.
TEST(UdevRecords, PortNumbersAndPathsGoBothWays) {
  EXPECT_EQ(TtyPortNumber("ttyUSB0"), 1);
  EXPECT_EQ(TtyPortNumber("ttyUSB999"), 1000);
  EXPECT_EQ(TtyPortNumber("ttyUSB1000"), 0);
  EXPECT_EQ(TtyPortNumber("ttyACM0"), 1001);
  EXPECT_EQ(TtyPortNumber("ttyS1"), 0);
  for (const char* name : {"ttyUSB0", "ttyUSB7", "ttyUSB999", "ttyACM0", "ttyACM42"}) {
    EXPECT_EQ(TtyPathForNumber(TtyPortNumber(name)), std::string("/dev/") + name);
  }
  // TtyPathForNumber gives an empty path for 0, negatives and numbers from 2001 up, instead of
  // inventing a node.
  for (int bad : {0, -1, 2001, 1 << 30}) EXPECT_EQ(TtyPathForNumber(bad), "") << bad;
}

}  // namespace
}  // namespace velto::platform::posix
