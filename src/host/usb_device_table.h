#pragma once

// Which interface of which USB device is the router's diagnostic or download port, which driver
// serves it, and the router's storage-mode IDs with their switch: data a user can extend without
// rebuilding (a JSON file; see data/usb-devices.json for the format).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velto::host {

enum class PortRole { kDiagnostic, kDownload, kOther };
const char* PortRoleName(PortRole role);

struct UsbId {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  bool operator==(const UsbId&) const = default;
};
// "05c6:9008"
std::string UsbIdText(UsbId id);
std::optional<UsbId> ParseUsbId(const std::string& text);

struct UsbPortRule {
  int interface_number = 0;
  PortRole role = PortRole::kOther;
  std::string service;  // the Windows driver service the port stands for in the service search
};

struct UsbDevice {
  UsbId id;
  std::string name;
  std::string driver;  // the kernel driver that must serve the IDs (option, qcserial)
  std::vector<UsbPortRule> ports;
};

struct StorageDevice {
  UsbId id;
  std::string name;
  std::string switch_message;   // hex bytes of a vendor switch message; empty: the standard eject
  std::optional<UsbId> target;  // the IDs it comes back with, when known
};

class UsbDeviceTable {
 public:
  // The table built into the program (the same as data/usb-devices.json).
  static UsbDeviceTable BuiltIn();
  // The built-in table, then each file that exists, in order (later entries replace earlier ones
  // with the same id). A file that cannot be read or is not a valid table adds a sentence to
  // `problems` and changes nothing; a missing file is not a problem.
  static UsbDeviceTable Load(const std::vector<std::filesystem::path>& files,
                             std::vector<std::string>& problems);
  // Where Load looks by default: the installed table, then the user's.
  static std::vector<std::filesystem::path> DefaultFiles();
  // Load of the default files for the commands that do not show the problems: a damaged file is
  // passed over and the built-in rows still serve.
  static UsbDeviceTable LoadDefault();

  // Adds the entries of one JSON document; false (and the table unchanged) when it is invalid.
  bool Merge(const std::string& json_text, std::string& error);

  const UsbDevice* FindDevice(UsbId id) const;
  const StorageDevice* FindStorage(UsbId id) const;
  // The role of one interface of a device (kOther for anything the table does not name).
  PortRole RoleOf(UsbId id, int interface_number) const;
  const UsbPortRule* RuleOf(UsbId id, int interface_number) const;

  const std::vector<UsbDevice>& devices() const { return devices_; }
  const std::vector<StorageDevice>& storage() const { return storage_; }

 private:
  std::vector<UsbDevice> devices_;
  std::vector<StorageDevice> storage_;
};

}  // namespace velto::host
