// The host's devices on Windows: the driver services' instance lists and the devices' port names
// in the registry, the Ports class and the disk interface class through SetupAPI, and a rescan of
// the device tree through the configuration manager.
#include <windows.h>
// clang-format off
#include <setupapi.h>
#include <cfgmgr32.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/codepage.h"
#include "platform/discovered_ports.h"
#include "platform/host_devices.h"
#include "platform/port_name.h"

namespace velto::platform {
namespace win32 {
namespace {

// {4D36E978-E325-11CE-BFC1-08002BE10318}
constexpr GUID kPortsClass = {
    0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// {53F56308-B6BF-11D0-94F2-00A0C91EFB8B}
constexpr GUID kDiskInterface = {
    0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// A device instance path is at most this long; longer values are not instance paths.
constexpr DWORD kMaxInstanceChars = 1024;
constexpr DWORD kMaxNameChars = 1024;

std::wstring Wide(const std::string& utf8) {
  const auto text = DecodeCodePage(
      kCodePageUtf8, std::span(reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()));
  if (!text) return {};
  return std::wstring(text->begin(), text->end());
}

std::string Utf8(const std::wstring& wide) {
  const std::u16string text(wide.begin(), wide.end());
  return EncodeCodePage(kCodePageUtf8, text).value_or(std::string());
}

class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() {
    if (h_) ::RegCloseKey(h_);
  }
  // Reading is all discovery does: read access suffices and works without administrator rights.
  bool Open(const std::wstring& path) {
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &h_) == ERROR_SUCCESS;
  }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

// A string value of a string type whose data ends in its terminator (the registry does not
// guarantee one), at most max_chars long; nothing otherwise.
std::optional<std::wstring> StringValue(HKEY key, const std::wstring& name, DWORD max_chars) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
  if (bytes < sizeof(wchar_t) || bytes % sizeof(wchar_t) != 0 ||
      bytes > (max_chars + 1) * sizeof(wchar_t)) {
    return std::nullopt;
  }
  std::wstring data(bytes / sizeof(wchar_t), L'\0');
  DWORD got = bytes;
  if (::RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                         &got) != ERROR_SUCCESS ||
      got != bytes || (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)) {
    return std::nullopt;
  }
  const auto end = data.find(L'\0');
  if (end == std::wstring::npos) return std::nullopt;
  data.resize(end);
  return data;
}

class DevInfoList {
 public:
  explicit DevInfoList(HDEVINFO h) : h_(h) {}
  DevInfoList(const DevInfoList&) = delete;
  DevInfoList& operator=(const DevInfoList&) = delete;
  ~DevInfoList() {
    if (valid()) ::SetupDiDestroyDeviceInfoList(h_);
  }
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HDEVINFO get() const { return h_; }

 private:
  HDEVINFO h_;
};

std::optional<std::wstring> StringProperty(HDEVINFO list, SP_DEVINFO_DATA& info, DWORD property) {
  DWORD type = 0;
  std::wstring data(kMaxNameChars + 1, L'\0');
  DWORD bytes = 0;
  if (!::SetupDiGetDeviceRegistryPropertyW(
          list, &info, property, &type, reinterpret_cast<BYTE*>(data.data()),
          static_cast<DWORD>(data.size() * sizeof(wchar_t)), &bytes) ||
      type != REG_SZ) {
    return std::nullopt;
  }
  data.resize(std::min<std::size_t>(bytes / sizeof(wchar_t), data.size()));
  const auto end = data.find(L'\0');
  if (end != std::wstring::npos) data.resize(end);
  return data;
}

// The friendly name, or the description when there is none.
std::optional<std::string> DeviceName(HDEVINFO list, SP_DEVINFO_DATA& info) {
  auto name = StringProperty(list, info, SPDRP_FRIENDLYNAME);
  if (!name) name = StringProperty(list, info, SPDRP_DEVICEDESC);
  if (!name) return std::nullopt;
  return Utf8(*name);
}

template <typename F>
bool EachDevice(const GUID& guid, DWORD flags, F&& each) {
  DevInfoList list(::SetupDiGetClassDevsW(&guid, nullptr, nullptr, flags));
  if (!list.valid()) return false;
  for (DWORD i = 0;; ++i) {
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof(info);
    if (!::SetupDiEnumDeviceInfo(list.get(), i, &info)) break;
    each(list.get(), info);
  }
  return true;
}

class Win32HostDevices final : public HostDevices {
 public:
  std::optional<std::vector<HostPort>> ListPorts() override {
    std::vector<HostPort> ports;
    if (!EachDevice(kPortsClass, DIGCF_PRESENT, [&](HDEVINFO list, SP_DEVINFO_DATA& info) {
          const auto name = DeviceName(list, info);
          if (!name) return;
          HostPort p;
          p.name = *name;
          if (const int n = PortNumberFromName(p.name); n > 0)
            p.path = "\\\\.\\COM" + std::to_string(n);
          if (const auto service = StringProperty(list, info, SPDRP_SERVICE)) {
            p.service = Utf8(*service);
          }
          // "Port_#0003.Hub_#0001": the hub port the device is plugged into, which a router
          // keeps while it re-enumerates under new port numbers.
          if (const auto where = StringProperty(list, info, SPDRP_LOCATION_INFORMATION)) {
            p.location = Utf8(*where);
          }
          ports.push_back(std::move(p));
        })) {
      return std::nullopt;
    }
    return ports;
  }

  std::optional<std::vector<HostDisk>> ListDisks() override {
    std::vector<HostDisk> disks;
    if (!EachDevice(kDiskInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE,
                    [&](HDEVINFO list, SP_DEVINFO_DATA& info) {
                      if (const auto name = DeviceName(list, info)) disks.push_back({*name, {}});
                    })) {
      return std::nullopt;
    }
    return disks;
  }

  bool HasServiceRegistry() const override { return true; }

  std::optional<std::uint32_t> ServiceCount(const std::string& service) override {
    Key key;
    if (!key.Open(L"SYSTEM\\CurrentControlSet\\Services\\" + Wide(service) + L"\\Enum")) {
      return std::nullopt;
    }
    DWORD type = 0;
    DWORD count = 0;
    DWORD bytes = sizeof(count);
    if (::RegQueryValueExW(key.get(), L"Count", nullptr, &type, reinterpret_cast<BYTE*>(&count),
                           &bytes) != ERROR_SUCCESS ||
        type != REG_DWORD || bytes != sizeof(count)) {
      return std::nullopt;
    }
    return count;
  }

  std::optional<std::string> ServiceInstance(const std::string& service,
                                             const std::string& value_name) override {
    Key key;
    if (!key.Open(L"SYSTEM\\CurrentControlSet\\Services\\" + Wide(service) + L"\\Enum")) {
      return std::nullopt;
    }
    const auto value = StringValue(key.get(), Wide(value_name), kMaxInstanceChars);
    if (!value || value->empty()) return std::nullopt;
    return Utf8(*value);
  }

  std::optional<std::string> InstancePortName(const std::string& instance) override {
    Key key;
    if (!key.Open(L"SYSTEM\\CurrentControlSet\\Enum\\" + Wide(instance) + L"\\Device Parameters")) {
      return std::nullopt;
    }
    const auto value = StringValue(key.get(), L"PortName", kMaxNameChars);
    if (!value) return std::nullopt;
    return Utf8(*value);
  }

  void Rescan() override {
    DEVINST root = 0;
    if (::CM_Locate_DevNodeW(&root, nullptr, CM_LOCATE_DEVNODE_NORMAL) == CR_SUCCESS) {
      ::CM_Reenumerate_DevNode(root,
                               CM_REENUMERATE_RETRY_INSTALLATION | CM_REENUMERATE_ASYNCHRONOUS);
    }
  }

  std::vector<PortHolder> Holders(const HostPort&) override { return {}; }

  // Windows tells windows about device changes, not console programs: once a second is enough.
  bool WaitForChange(std::uint32_t max_ms) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint32_t>(max_ms, 1000)));
    return false;
  }
};

}  // namespace
}  // namespace win32

std::unique_ptr<HostDevices> MakeSystemHostDevices() {
  return std::make_unique<win32::Win32HostDevices>();
}

std::unique_ptr<SerialPorts> MakeDiscoveredSerialPorts() {
  return MakeSystemSerialPorts();
}

int DiscoveredNumberOfPortOption(int n) {
  return n;
}

std::string DiscoveredPortLabel(int number) {
  return "COM" + std::to_string(number);
}

int PortOptionOfDiscoveredNumber(int number) {
  return number;
}

// A COM port's name says nothing about its access: the open itself tells.
std::string SerialPathProblem(const std::string&) {
  return {};
}

}  // namespace velto::platform
