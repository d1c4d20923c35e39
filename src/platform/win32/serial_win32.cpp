// The router's diagnostic port through the Windows COMM API.
#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/serial_device.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_handle.h"

namespace velto::platform::win32 {
namespace {

constexpr DWORD kBaudRate = 115200;
constexpr int kDataBits = 8;
constexpr int kStopBits = 1;
constexpr DWORD kQueueBytes = 4096;
// CTS, DSR, RLSD and BREAK changes (0x78). Nothing here waits on these events.
constexpr DWORD kEventMask = EV_CTS | EV_DSR | EV_RLSD | EV_BREAK;
constexpr DWORD kReadTotalConstantMs = 30;
constexpr DWORD kWriteMsPerByte = 2;
constexpr DWORD kWriteTotalConstantMs = 500;

constexpr DWORD kPurgeBoth = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
constexpr DWORD kPurgeTransmit = PURGE_TXABORT | PURGE_TXCLEAR;

// One ReadFile or WriteFile moves at most a DWORD's worth.
DWORD ChunkSize(std::size_t n) {
  return static_cast<DWORD>(std::min<std::size_t>(n, MAXDWORD));
}

class Win32SerialDevice final : public SerialDevice {
 public:
  explicit Win32SerialDevice(HANDLE h) : handle_(h) {}

  bool valid() const { return handle_.valid(); }

  // Returns at once what has arrived, or waits up to the read time-out (30 ms) for the first
  // bytes (the time-outs set at open).
  std::size_t Read(std::span<std::uint8_t> buf) override {
    if (buf.empty()) return 0;
    DWORD got = 0;
    if (!::ReadFile(handle_.get(), buf.data(), ChunkSize(buf.size()), &got, nullptr)) {
      NoteError();
      return 0;
    }
    return got;
  }

  // One call, bounded by the write time-out (2 ms per byte plus 500 ms); a short count means the
  // device stopped taking bytes.
  std::size_t Write(std::span<const std::uint8_t> data) override {
    if (data.empty()) return 0;
    DWORD written = 0;
    if (!::WriteFile(handle_.get(), data.data(), ChunkSize(data.size()), &written, nullptr)) {
      NoteError();
    }
    return written;
  }

  void PurgeAll() override { ::PurgeComm(handle_.get(), kPurgeBoth); }
  void PurgeTransmit() override { ::PurgeComm(handle_.get(), kPurgeTransmit); }

  std::size_t QueuedInput() override {
    DWORD errors = 0;
    COMSTAT status{};
    if (!::ClearCommError(handle_.get(), &errors, &status)) {
      NoteError();
      return 0;
    }
    return status.cbInQue;
  }

  bool Gone() const override { return gone_; }

  // Line settings, queues, event mask and time-outs; false leaves the caller to close the port.
  bool Configure(int port_for_mode) {
    const HANDLE h = handle_.get();
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) return false;
    const std::wstring mode = L"COM" + std::to_wstring(port_for_mode) + L": " +
                              std::to_wstring(kBaudRate) + L", n, " + std::to_wstring(kDataBits) +
                              L", " + std::to_wstring(kStopBits);
    if (!::BuildCommDCBW(mode.c_str(), &dcb) || !::SetCommState(h, &dcb)) return false;
    if (!::SetupComm(h, kQueueBytes, kQueueBytes)) return false;
    if (!::SetCommMask(h, kEventMask)) return false;
    // MAXDWORD, MAXDWORD, 30: a read returns at once with whatever has arrived, or waits up to
    // 30 ms for the first byte, so a reply is never held back for the rest of the time-out.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kReadTotalConstantMs;
    timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    timeouts.WriteTotalTimeoutConstant = kWriteTotalConstantMs;
    return ::SetCommTimeouts(h, &timeouts) != 0;
  }

  void RaiseDtr() {
    // A pseudo-terminal behind Wine's COM port has no modem lines and refuses; the router's own
    // port takes it. Either way the port is usable.
    ::EscapeCommFunction(handle_.get(), SETDTR);
  }

 private:
  // A COM handle whose device has left the bus fails with one of these, even when a port of the
  // same number has come back.
  void NoteError() {
    const DWORD error = ::GetLastError();
    if (error == ERROR_BAD_COMMAND || error == ERROR_ACCESS_DENIED ||
        error == ERROR_DEVICE_REMOVED) {
      gone_ = true;
    }
  }

  Handle handle_;
  bool gone_ = false;
};

// Opens and configures the device at `path`; port_for_mode is the number the mode string names.
std::unique_ptr<SerialDevice> OpenDevice(const std::wstring& path, int port_for_mode,
                                         OpenMode mode) {
  if (path.empty()) return nullptr;
  // Read and write, no sharing, an existing device only, no overlapped I/O.
  auto device = std::make_unique<Win32SerialDevice>(
      ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!device->valid() || !device->Configure(port_for_mode)) return nullptr;
  if (mode == OpenMode::kNormal) {
    device->RaiseDtr();
    device->PurgeAll();
  } else {
    device->PurgeTransmit();
  }
  return device;
}

class SystemSerialPorts final : public SerialPorts {
 public:
  std::unique_ptr<SerialDevice> Open(int port, OpenMode mode) override {
    if (port <= 0) return nullptr;  // 0 means no port was found
    return OpenDevice(L"\\\\.\\COM" + std::to_wstring(port), port, mode);
  }
};

class FixedPathSerialPorts final : public SerialPorts {
 public:
  explicit FixedPathSerialPorts(std::string path) : path_(WideFromUtf8(path)) {}
  std::unique_ptr<SerialDevice> Open(int port, OpenMode mode) override {
    return OpenDevice(path_, port > 0 ? port : 1, mode);
  }

 private:
  std::wstring path_;
};

}  // namespace
}  // namespace velto::platform::win32

namespace velto::platform {

std::unique_ptr<SerialPorts> MakeSystemSerialPorts() {
  return std::make_unique<win32::SystemSerialPorts>();
}

std::unique_ptr<SerialPorts> MakeFixedPathSerialPorts(std::string path) {
  return std::make_unique<win32::FixedPathSerialPorts>(std::move(path));
}

}  // namespace velto::platform
