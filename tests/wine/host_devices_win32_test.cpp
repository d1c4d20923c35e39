// Discovery through the Windows registry and SetupAPI under Wine, with devices the test creates
// and removes itself: driver service lists, Ports class device instances and disk interfaces.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "host/port_discovery.h"
#include "platform/host_devices.h"

namespace velto {
namespace {

const wchar_t kServices[] = L"SYSTEM\\CurrentControlSet\\Services\\";
const wchar_t kEnum[] = L"SYSTEM\\CurrentControlSet\\Enum\\";
const wchar_t kPortsClass[] = L"{4D36E978-E325-11CE-BFC1-08002BE10318}";
const wchar_t kDiskClass[] = L"{4D36E967-E325-11CE-BFC1-08002BE10318}";
const wchar_t kDiskInterfaceKey[] =
    L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\{53f56308-b6bf-11d0-94f2-00a0c91efb8b}\\";

// The registry as the test shapes it; every key it creates is deleted again.
class TestRegistry {
 public:
  ~TestRegistry() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, it->c_str());
    }
  }
  void Track(const std::wstring& path) { created_.push_back(path); }
  static void SetRaw(const std::wstring& path, const wchar_t* name, DWORD type, const void* data,
                     DWORD bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
  }
  static void SetString(const std::wstring& path, const wchar_t* name, const std::wstring& text,
                        DWORD type = REG_SZ) {
    SetRaw(path, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  static void SetDword(const std::wstring& path, const wchar_t* name, DWORD value) {
    SetRaw(path, name, REG_DWORD, &value, sizeof(value));
  }
  static void Delete(const std::wstring& path) {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
  }

  // A driver service whose Enum lists these instances.
  void Service(const std::wstring& service, const std::vector<std::wstring>& instances) {
    const std::wstring path = kServices + service + L"\\Enum";
    Track(kServices + service);
    SetDword(path, L"Count", static_cast<DWORD>(instances.size()));
    for (std::size_t k = 0; k < instances.size(); ++k) {
      SetString(path, std::to_wstring(k).c_str(), instances[k]);
    }
  }
  // A device instance of the Ports class with a port name.
  void Port(const std::wstring& instance, const std::wstring& friendly_name,
            const std::wstring& port_name) {
    const std::wstring path = kEnum + instance;
    Track(path);
    SetString(path, L"ClassGUID", kPortsClass);
    if (!friendly_name.empty()) SetString(path, L"FriendlyName", friendly_name);
    SetString(path, L"DeviceDesc", L"USB Serial Port");
    SetString(path + L"\\Device Parameters", L"PortName", port_name);
  }
  // A disk device instance and its present disk interface.
  void Disk(const std::wstring& instance, const std::wstring& name, const std::wstring& link) {
    Track(kEnum + instance);
    SetString(kEnum + instance, L"ClassGUID", kDiskClass);
    SetString(kEnum + instance, L"FriendlyName", name);
    const std::wstring iface = kDiskInterfaceKey + link;
    Track(iface);
    SetString(iface, L"DeviceInstance", instance);
    SetString(iface + L"\\#", L"SymbolicLink", L"\\\\?\\" + link.substr(4));
    SetDword(iface + L"\\#\\Control", L"Linked", 1);
  }

 private:
  std::vector<std::wstring> created_;
};

class Win32Discovery : public ::testing::Test {
 protected:
  Win32Discovery()
      : devices_(platform::MakeSystemHostDevices()),
        discovery_(*devices_, host::UsbDeviceTable::BuiltIn()) {}
  int Registry() {
    int port = -1;
    return discovery_.FindDiagPortInRegistry(port) ? port : -1;
  }
  int DiagOrDownload() {
    int port = -1;
    return discovery_.FindDiagOrDownloadPort(port) ? port : -1;
  }

  TestRegistry registry_;
  std::unique_ptr<platform::HostDevices> devices_;
  host::PortDiscovery discovery_;
};

TEST_F(Win32Discovery, ServiceSearchReadsCountAndTheInstanceValue) {
  registry_.Port(L"VELTOTEST\\DIAG\\A", L"Diag A (COM31)", L"COM31");
  registry_.Port(L"VELTOTEST\\DIAG\\B", L"Diag B (COM32)", L"COM32");
  registry_.Port(L"VELTOTEST\\DIAG\\C", L"Diag C (COM10)", L"COM10");
  EXPECT_EQ(Registry(), -1);

  // qcusbser gives its first instance...
  registry_.Service(L"qcusbser", {L"VELTOTEST\\DIAG\\C", L"VELTOTEST\\DIAG\\A"});
  EXPECT_EQ(Registry(), 10);
  // ... and an earlier service its last one, and wins.
  registry_.Service(L"kvoser", {L"VELTOTEST\\DIAG\\A", L"VELTOTEST\\DIAG\\B"});
  EXPECT_EQ(Registry(), 32);
  // A Count of 0 fails that service and the search goes on.
  registry_.Service(L"kvodcdiag", {});
  EXPECT_EQ(Registry(), 32);
  // A port name without a number gives 0.
  TestRegistry::SetString(kEnum + std::wstring(L"VELTOTEST\\DIAG\\B\\Device Parameters"),
                          L"PortName", L"COM");
  EXPECT_EQ(Registry(), 0);
}

TEST_F(Win32Discovery, ValuesOfTheWrongTypeOrWithoutTerminatorAreSkipped) {
  registry_.Port(L"VELTOTEST\\DIAG\\A", L"Diag A (COM31)", L"COM31");
  registry_.Service(L"vxdcdiag", {L"VELTOTEST\\DIAG\\A"});
  ASSERT_EQ(Registry(), 31);
  const std::wstring kvo = std::wstring(kServices) + L"kvodcdiag\\Enum";
  registry_.Track(std::wstring(kServices) + L"kvodcdiag");
  registry_.Port(L"VELTOTEST\\DIAG\\B", L"Diag B (COM33)", L"COM33");

  // Count as text: not a DWORD, the service is skipped.
  TestRegistry::SetString(kvo, L"Count", L"1");
  TestRegistry::SetString(kvo, L"0", L"VELTOTEST\\DIAG\\B");
  EXPECT_EQ(Registry(), 31);
  // The instance value as a number.
  TestRegistry::SetDword(kvo, L"Count", 1);
  TestRegistry::SetDword(kvo, L"0", 7);
  EXPECT_EQ(Registry(), 31);
  // The instance path without its terminator (the registry adds one when the character after the
  // data is one, so the buffer goes on).
  const std::wstring path = L"VELTOTEST\\DIAG\\B";
  const std::wstring longer = path + L"X";
  TestRegistry::SetRaw(kvo, L"0", REG_SZ, longer.c_str(),
                       static_cast<DWORD>(path.size() * sizeof(wchar_t)));
  EXPECT_EQ(Registry(), 31);
  // Longer than any instance path.
  TestRegistry::SetString(kvo, L"0", std::wstring(2000, L'A'));
  EXPECT_EQ(Registry(), 31);
  // Terminated and of an accepted type: found.
  TestRegistry::SetString(kvo, L"0", path, REG_EXPAND_SZ);
  EXPECT_EQ(Registry(), 33);
  // A port name that is a number is no port name.
  TestRegistry::SetDword(kEnum + path + L"\\Device Parameters", L"PortName", 33);
  EXPECT_EQ(Registry(), -1);
}

TEST_F(Win32Discovery, PortsComeAndGoBetweenTwoSearches) {
  registry_.Port(L"VELTOTEST\\PORT\\1", L"Mobile WiFi Diagnostics Interface (COM23)", L"COM23");
  registry_.Port(L"VELTOTEST\\PORT\\2", L"", L"COM24");  // no friendly name: the description
  TestRegistry::SetString(kEnum + std::wstring(L"VELTOTEST\\PORT\\2"), L"DeviceDesc",
                          L"HS-USB QDLoader 9008 (COM24)");
  registry_.Port(L"VELTOTEST\\PORT\\3", L"mobile wifi diagnostics interface (COM25)", L"COM25");

  const auto ports = discovery_.Ports();
  ASSERT_TRUE(ports);
  int seen = 0;
  for (const auto& p : *ports) {
    if (p.number == 23) {
      EXPECT_EQ(p.role, host::PortRole::kDiagnostic);
    } else if (p.number == 24) {
      EXPECT_EQ(p.role, host::PortRole::kDownload);
    } else if (p.number == 25) {
      EXPECT_EQ(p.role, host::PortRole::kOther);
    }
    if (p.number >= 23 && p.number <= 25) ++seen;
  }
  EXPECT_EQ(seen, 3);
  EXPECT_FALSE(discovery_.IsDiagPortGone(23));
  EXPECT_TRUE(discovery_.IsDiagPortGone(24));
  EXPECT_TRUE(discovery_.IsDiagPortGone(25));
  const int first = DiagOrDownload();
  EXPECT_TRUE(first == 23 || first == 24) << first;

  TestRegistry::Delete(kEnum + std::wstring(L"VELTOTEST\\PORT\\1"));  // unplugged
  EXPECT_TRUE(discovery_.IsDiagPortGone(23));
  EXPECT_EQ(DiagOrDownload(), 24);
  TestRegistry::Delete(kEnum + std::wstring(L"VELTOTEST\\PORT\\2"));
  EXPECT_EQ(DiagOrDownload(), -1);
}

// Where a port's device is plugged in is its location information; the router there is the one
// looked for, even when another one's port comes first.
TEST_F(Win32Discovery, TheLocationInformationPlacesEachRouter) {
  registry_.Port(L"VELTOTEST\\PORT\\4", L"Mobile WiFi Diagnostics Interface (COM26)", L"COM26");
  registry_.Port(L"VELTOTEST\\PORT\\5", L"Mobile WiFi Diagnostics Interface (COM27)", L"COM27");
  registry_.Port(L"VELTOTEST\\PORT\\6", L"HS-USB QDLoader 9008 (COM28)", L"COM28");
  TestRegistry::SetString(kEnum + std::wstring(L"VELTOTEST\\PORT\\4"), L"LocationInformation",
                          L"Port_#0001.Hub_#0002");
  TestRegistry::SetString(kEnum + std::wstring(L"VELTOTEST\\PORT\\5"), L"LocationInformation",
                          L"Port_#0003.Hub_#0002");
  const auto ports = discovery_.Ports();
  ASSERT_TRUE(ports);
  for (const auto& p : *ports) {
    if (p.number == 26) {
      EXPECT_EQ(p.host.location, "Port_#0001.Hub_#0002");
    }
    if (p.number == 27) {
      EXPECT_EQ(p.host.location, "Port_#0003.Hub_#0002");
    }
    if (p.number == 28) {
      EXPECT_EQ(p.host.location, "");
    }
  }
  discovery_.SetRouterLocation("Port_#0003.Hub_#0002");
  EXPECT_EQ(DiagOrDownload(), 27);
  TestRegistry::Delete(kEnum + std::wstring(L"VELTOTEST\\PORT\\5"));
  EXPECT_EQ(DiagOrDownload(), -1);  // the port without a location is nobody's at that place
}

TEST_F(Win32Discovery, UsbDisksThroughTheDiskInterface) {
  EXPECT_FALSE(discovery_.IsUsbDiskPresent());
  registry_.Disk(L"VELTOTEST\\DISK\\1", L"Generic Usb Device",
                 L"##?#VELTOTEST#DISK#1#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}");
  EXPECT_FALSE(discovery_.IsUsbDiskPresent());
  registry_.Disk(L"VELTOTEST\\DISK\\2", L"USB Flash Disk",
                 L"##?#VELTOTEST#DISK#2#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}");
  EXPECT_TRUE(discovery_.IsUsbDiskPresent());
  // Unplugged: the interface goes.
  TestRegistry::Delete(std::wstring(kDiskInterfaceKey) +
                       L"##?#VELTOTEST#DISK#2#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}");
  EXPECT_FALSE(discovery_.IsUsbDiskPresent());
}

// The configuration manager's calls are stubs under Wine: a failed rescan changes nothing.
TEST_F(Win32Discovery, RescanIsHarmless) {
  registry_.Port(L"VELTOTEST\\PORT\\9", L"Mobile WiFi Diagnostics Interface (COM29)", L"COM29");
  discovery_.RescanDevices();
  EXPECT_EQ(DiagOrDownload(), 29);
}

}  // namespace
}  // namespace velto
