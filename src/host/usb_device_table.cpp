/*
 * Builds a table of USB devices and storage-mode devices from JSON text, checking every key, type
 * and size before anything is kept. Each parse helper throws Problem with a sentence naming the
 * faulty field. Merge catches it, and the JSON library's own exceptions, while filling a copy of
 * the table that replaces the original only when the whole document was valid. Load starts from
 * the built-in text and merges each existing file in order, so later entries with the same id
 * replace earlier ones.
 */
#include "host/usb_device_table.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/bounded_file.h"

#ifndef VELTO_DATA_DIR
#define VELTO_DATA_DIR "/usr/share/velto"
#endif

namespace velto::host {
namespace {

using json = nlohmann::json;

// Kept equal to data/usb-devices.json (a test compares them).
constexpr const char* kBuiltInTable = R"json({
  "devices": [
    {
      "id": "05c6:9008",
      "name": "Qualcomm HS-USB QDLoader 9008 (download mode)",
                     "driver" : "qcserial",
                     "ports" : [ {"interface" : 0, "role" : "download", "service" : "qcusbser"} ]
},
    {
      "id": "05c6:9025",
      "name": "Qualcomm HS-USB composite (DIAG, modem, NMEA, network)",
      "driver": "option",
      "ports": [{"interface": 0, "role": "diagnostic", "service": "kvodcdiag"}]
    }
  ],
  "storage": []
})json";

// A table file is a few kilobytes; anything far larger is not one.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;
constexpr std::size_t kMaxTextBytes = 200;
constexpr std::size_t kMaxMessageHexDigits = 2 * 1024;

// Thrown by the parse helpers below and caught only in Merge, where its text becomes the error.
struct Problem {
  std::string text;
};

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Any JSON value that is not a string is refused, including numbers and null, rather than
// converted.
std::string Text(const json& v, const std::string& what) {
  if (!v.is_string()) throw Problem{what + ": not a text"};
  std::string s = v.get<std::string>();
  if (s.size() > kMaxTextBytes) throw Problem{what + ": longer than 200 bytes"};
  return s;
}

UsbId Id(const json& v, const std::string& what) {
  const auto id = ParseUsbId(Text(v, what));
  if (!id) throw Problem{what + ": not four hex digits, a colon and four hex digits"};
  return *id;
}

// Only forbids keys outside `known`; it requires none, so callers check required keys themselves.
// A non-object value fails here too.
void CheckKeys(const json& obj, std::initializer_list<const char*> known, const std::string& what) {
  if (!obj.is_object()) throw Problem{what + ": not an object"};
  for (const auto& [key, v] : obj.items()) {
    bool ok = false;
    for (const char* k : known) ok = ok || key == k;
    if (!ok) throw Problem{what + ": unknown key \"" + key + "\""};
  }
}

PortRole Role(const json& v, const std::string& what) {
  const std::string r = Text(v, what);
  if (r == "diagnostic") return PortRole::kDiagnostic;
  if (r == "download") return PortRole::kDownload;
  if (r == "other") return PortRole::kOther;
  throw Problem{what + ": diagnostic, download or other"};
}

// Only the id is required; name and driver stay empty when absent, and a port without a role gets
// kOther.
UsbDevice ParseDevice(const json& d) {
  CheckKeys(d, {"id", "name", "driver", "ports", "comment"}, "a device");
  if (!d.contains("id")) throw Problem{"a device needs an id"};
  UsbDevice out;
  out.id = Id(d["id"], "device id");
  // The error prefix uses the canonical lower-case id, so an id written "05C6:9008" is reported as
  // device 05c6:9008.
  const std::string what = "device " + UsbIdText(out.id);
  if (d.contains("name")) out.name = Text(d["name"], what + " name");
  if (d.contains("driver")) out.driver = Text(d["driver"], what + " driver");
  if (d.contains("ports")) {
    if (!d["ports"].is_array()) throw Problem{what + " ports: not a list"};
    for (const auto& p : d["ports"]) {
      CheckKeys(p, {"interface", "role", "service"}, what + " port");
      // is_number_unsigned rejects negative and fractional numbers and strings, so -1, 2.5 or "0"
      // fail; the cast below stays within 0..255.
      if (!p.contains("interface") || !p["interface"].is_number_unsigned() ||
          p["interface"].get<std::uint64_t>() > 255) {
        throw Problem{what + " port: interface is a number from 0 to 255"};
      }
      UsbPortRule rule;
      rule.interface_number = static_cast<int>(p["interface"].get<std::uint64_t>());
      rule.role = p.contains("role") ? Role(p["role"], what + " port role") : PortRole::kOther;
      if (p.contains("service")) rule.service = Text(p["service"], what + " port service");
      out.ports.push_back(rule);
    }
  }
  return out;
}

// Only the id is required; switch_message is checked directly rather than through Text, so the
// 200-byte text limit does not apply to it.
StorageDevice ParseStorage(const json& s) {
  CheckKeys(s, {"id", "name", "switch_message", "target", "comment"}, "a storage device");
  if (!s.contains("id")) throw Problem{"a storage device needs an id"};
  StorageDevice out;
  out.id = Id(s["id"], "storage id");
  const std::string what = "storage device " + UsbIdText(out.id);
  if (s.contains("name")) out.name = Text(s["name"], what + " name");
  if (s.contains("switch_message")) {
    if (!s["switch_message"].is_string()) throw Problem{what + " switch_message: not a text"};
    out.switch_message = s["switch_message"].get<std::string>();
    // An odd number of digits, more than 2048 digits or any non-hex character fails; "0a1" fails
    // for its odd length.
    if (out.switch_message.size() % 2 != 0 || out.switch_message.size() > kMaxMessageHexDigits ||
        !std::all_of(out.switch_message.begin(), out.switch_message.end(), IsHex)) {
      throw Problem{what + " switch_message: hex bytes, at most 1024"};
    }
  }
  if (s.contains("target")) out.target = Id(s["target"], what + " target");
  return out;
}

// Replaces an entry with the same id in place, keeping its position, or appends; a later duplicate
// in one document wins.
template <typename T>
void Upsert(std::vector<T>& list, T entry) {
  for (auto& e : list) {
    if (e.id == entry.id) {
      e = std::move(entry);
      return;
    }
  }
  list.push_back(std::move(entry));
}

}  // namespace

const char* PortRoleName(PortRole role) {
  switch (role) {
    case PortRole::kDiagnostic:
      return "diagnostic";
    case PortRole::kDownload:
      return "download";
    case PortRole::kOther:
      break;
  }
  return "other";
}

std::string UsbIdText(UsbId id) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(9, ':');
  for (int i = 0; i < 4; ++i) {
    // Nibble i lands i places left of the field's end, and index 4 keeps its ':': vendor 0x05c6
    // puts 6 at index 3, c at 2, 5 at 1 and 0 at 0, giving "05c6".
    out[static_cast<std::size_t>(3 - i)] = kDigits[(id.vendor >> (4 * i)) & 0xF];
    out[static_cast<std::size_t>(8 - i)] = kDigits[(id.product >> (4 * i)) & 0xF];
  }
  return out;
}

// Anything but exactly nine characters with ':' at index 4 yields nothing.
std::optional<UsbId> ParseUsbId(const std::string& text) {
  if (text.size() != 9 || text[4] != ':') return std::nullopt;
  UsbId id;
  for (std::size_t i = 0; i < 9; ++i) {
    if (i == 4) continue;
    const char c = text[i];
    if (!IsHex(c)) return std::nullopt;
    // Setting bit 0x20 lower-cases a letter, so 'C' and 'c' both give 12; four digits accumulate
    // at most 0xffff, so the cast never loses bits.
    const int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    auto& field = i < 4 ? id.vendor : id.product;
    field = static_cast<std::uint16_t>(field * 16 + d);
  }
  return id;
}

bool UsbDeviceTable::Merge(const std::string& json_text, std::string& error) {
  try {
    const json doc = json::parse(json_text);
    CheckKeys(doc, {"devices", "storage", "comment"}, "the table");
    // Entries go into a copy; *this is replaced only after both lists parsed, so any exception
    // leaves the table as it was.
    UsbDeviceTable next = *this;
    if (doc.contains("devices")) {
      if (!doc["devices"].is_array()) throw Problem{"devices: not a list"};
      for (const auto& d : doc["devices"]) Upsert(next.devices_, ParseDevice(d));
    }
    if (doc.contains("storage")) {
      if (!doc["storage"].is_array()) throw Problem{"storage: not a list"};
      for (const auto& s : doc["storage"]) Upsert(next.storage_, ParseStorage(s));
    }
    *this = std::move(next);
    return true;
  } catch (const Problem& p) {
    error = p.text;
  } catch (const json::exception& e) {
    error = e.what();
  }
  return false;
}

UsbDeviceTable UsbDeviceTable::BuiltIn() {
  UsbDeviceTable table;
  std::string error;
  table.Merge(kBuiltInTable, error);
  return table;
}

UsbDeviceTable UsbDeviceTable::LoadDefault() {
  std::vector<std::string> problems;
  return Load(DefaultFiles(), problems);
}

UsbDeviceTable UsbDeviceTable::Load(const std::vector<std::filesystem::path>& files,
                                    std::vector<std::string>& problems) {
  UsbDeviceTable table = BuiltIn();
  for (const auto& file : files) {
    std::error_code ec;
    // Only the files that are there are read; a missing one is no problem.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) continue;
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (!platform::ReadBoundedFile(file, kMaxFileBytes, platform::FinalLink::kFollow, bytes,
                                   error)) {
      problems.push_back("the device table " + file.string() + " is not used: " + error);
      continue;
    }
    // Each file is merged on its own: a bad file changes nothing and later files are still merged.
    if (!table.Merge(std::string(bytes.begin(), bytes.end()), error)) {
      problems.push_back("the device table " + file.string() + " is not used: " + error);
    }
  }
  return table;
}

// The installed table comes first so the user's file, merged later, overrides it; XDG_CONFIG_HOME
// counts only when absolute, else HOME/.config when HOME is non-empty.
std::vector<std::filesystem::path> UsbDeviceTable::DefaultFiles() {
  std::vector<std::filesystem::path> files{std::filesystem::path(VELTO_DATA_DIR) /
                                           "usb-devices.json"};
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (xdg && *xdg == '/') {
    files.push_back(std::filesystem::path(xdg) / "velto" / "usb-devices.json");
  } else if (home && *home) {
    files.push_back(std::filesystem::path(home) / ".config" / "velto" / "usb-devices.json");
  }
  return files;
}

const UsbDevice* UsbDeviceTable::FindDevice(UsbId id) const {
  for (const auto& d : devices_) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

const StorageDevice* UsbDeviceTable::FindStorage(UsbId id) const {
  for (const auto& s : storage_) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

// Ports are not checked for duplicate interface numbers, so the first rule listed for an interface
// wins.
const UsbPortRule* UsbDeviceTable::RuleOf(UsbId id, int interface_number) const {
  const UsbDevice* d = FindDevice(id);
  if (!d) return nullptr;
  for (const auto& p : d->ports) {
    if (p.interface_number == interface_number) return &p;
  }
  return nullptr;
}

PortRole UsbDeviceTable::RoleOf(UsbId id, int interface_number) const {
  const UsbPortRule* rule = RuleOf(id, interface_number);
  return rule ? rule->role : PortRole::kOther;
}

}  // namespace velto::host
