#include "platform/posix/udev_records.h"

namespace velto::platform::posix {
namespace {

constexpr int kUsbBase = 1;
constexpr int kAcmBase = 1001;
constexpr int kFamilySize = 1000;
constexpr std::size_t kMaxTextBytes = 128;

const std::string* Find(const Properties& p, const std::string& key) {
  const auto it = p.find(key);
  return it == p.end() || it->second.empty() ? nullptr : &it->second;
}

// Exactly `digits` hex digits (USB IDs are four, interface numbers two).
std::optional<unsigned> Hex(const std::string* text, std::size_t digits) {
  if (!text || text->size() != digits) return std::nullopt;
  unsigned v = 0;
  for (char c : *text) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return v;
}

std::optional<unsigned> FirstHex(const Properties& a, const char* ka, const Properties& b,
                                 const char* kb, std::size_t digits) {
  if (auto v = Hex(Find(a, ka), digits)) return v;
  return Hex(Find(b, kb), digits);
}

// Device-supplied text, printable ASCII only; udev's "_" for spaces becomes a space again.
std::string Clean(const std::string* text) {
  std::string out;
  if (!text) return out;
  for (char c : *text) {
    if (out.size() >= kMaxTextBytes) break;
    const auto u = static_cast<unsigned char>(c);
    out.push_back(c == '_' ? ' ' : (u >= 0x20 && u < 0x7F ? c : '?'));
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string FirstText(const Properties& a, const char* ka, const Properties& b, const char* kb) {
  const std::string* t = Find(a, ka);
  return Clean(t ? t : Find(b, kb));
}

// A kernel driver's name (ftdi_sio, option): an identifier, whose underscores are its own, not
// udev's stand-ins for spaces. Anything else is no driver name.
std::string DriverName(const Properties& a, const char* ka, const Properties& b, const char* kb) {
  constexpr std::size_t kMaxDriverBytes = 64;
  const std::string* t = Find(a, ka);
  if (!t) t = Find(b, kb);
  if (!t || t->size() > kMaxDriverBytes ||
      t->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-") !=
          std::string::npos) {
    return {};
  }
  return *t;
}

// The index n of "<prefix><n>", at most three digits without a leading zero (0 itself allowed).
std::optional<int> Index(const std::string& sysname, const std::string& prefix) {
  if (!sysname.starts_with(prefix)) return std::nullopt;
  const std::string digits = sysname.substr(prefix.size());
  if (digits.empty() || digits.size() > 3 ||
      digits.find_first_not_of("0123456789") != std::string::npos ||
      (digits.size() > 1 && digits.front() == '0')) {
    return std::nullopt;
  }
  return std::stoi(digits);
}

// udev's word for "true" in a property.
bool Flag(const Properties& p, const std::string& key) {
  const std::string* v = Find(p, key);
  return v && *v == "1";
}

}  // namespace

std::string UsbLocation(const std::string& name) {
  // <bus>-<port>[.<port>]...: a hub chain is at most seven deep, so the name stays short.
  constexpr std::size_t kMaxLocationBytes = 32;
  const auto dash = name.find('-');
  if (name.empty() || name.size() > kMaxLocationBytes || dash == 0 || dash == std::string::npos ||
      name.find_first_not_of("0123456789-.") != std::string::npos ||
      name.find('-', dash + 1) != std::string::npos || name.find("..") != std::string::npos ||
      name.back() == '.' || name.back() == '-' || name[dash + 1] == '.' ||
      name.substr(0, dash).find('.') != std::string::npos) {
    return {};
  }
  return name;
}

int TtyPortNumber(const std::string& sysname) {
  if (auto n = Index(sysname, "ttyUSB")) return kUsbBase + *n;
  if (auto n = Index(sysname, "ttyACM")) return kAcmBase + *n;
  return 0;
}

std::string TtyPathForNumber(int number) {
  if (number >= kUsbBase && number < kUsbBase + kFamilySize)
    return "/dev/ttyUSB" + std::to_string(number - kUsbBase);
  if (number >= kAcmBase && number < kAcmBase + kFamilySize)
    return "/dev/ttyACM" + std::to_string(number - kAcmBase);
  return {};
}

std::optional<HostPort> ParseTtyRecord(const TtyRecord& r) {
  const int number = TtyPortNumber(r.sysname);
  if (number == 0 || !r.usb_parent) return std::nullopt;
  // The node must be the tty's own: a record naming another file is not opened.
  const std::string expected = "/dev/" + r.sysname;
  if (!r.devnode.empty() && r.devnode != expected) return std::nullopt;
  HostPort port;
  port.kernel_name = r.sysname;
  port.path = expected;
  port.number = number;

  const auto vendor = FirstHex(r.properties, "ID_VENDOR_ID", r.device_attrs, "idVendor", 4);
  const auto product = FirstHex(r.properties, "ID_MODEL_ID", r.device_attrs, "idProduct", 4);
  if (vendor && product) {
    UsbInterfaceFacts usb;
    usb.vendor = static_cast<std::uint16_t>(*vendor);
    usb.product = static_cast<std::uint16_t>(*product);
    if (auto i = FirstHex(r.properties, "ID_USB_INTERFACE_NUM", r.interface_attrs,
                          "bInterfaceNumber", 2)) {
      usb.interface_number = static_cast<int>(*i);
    }
    usb.driver = DriverName(r.properties, "ID_USB_DRIVER", r.interface_attrs, "DRIVER");
    usb.manufacturer = FirstText(r.device_attrs, "manufacturer", r.properties, "ID_VENDOR");
    usb.product_name = FirstText(r.device_attrs, "product", r.properties, "ID_MODEL");
    port.service = usb.driver;
    port.usb = std::move(usb);
  }
  port.location = UsbLocation(r.usb_path);
  // ModemManager leaves a device alone when udev's rules say so, whatever marked it a candidate.
  port.modem_manager_candidate = Flag(r.properties, "ID_MM_CANDIDATE") &&
                                 !Flag(r.properties, "ID_MM_DEVICE_IGNORE") &&
                                 !Flag(r.properties, "ID_MM_PORT_IGNORE");
  return port;
}

std::optional<HostDisk> ParseDiskRecord(const DiskRecord& r) {
  const std::string* bus = Find(r.properties, "ID_BUS");
  if (bus ? *bus != "usb" : !r.usb_parent) return std::nullopt;
  if (r.sysname.empty() || r.sysname.find('/') != std::string::npos) return std::nullopt;
  std::string name = Clean(Find(r.properties, "ID_VENDOR"));
  const std::string model = Clean(Find(r.properties, "ID_MODEL"));
  if (!model.empty()) name += (name.empty() ? "" : " ") + model;
  name += name.empty() ? "USB Device" : " USB Device";
  return HostDisk{name, "/dev/" + r.sysname};
}

}  // namespace velto::platform::posix
