#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

namespace velto::platform {

// One open, configured serial port: raw 115200 8N1. Implementations exist for POSIX termios
// (real /dev/ttyUSB* ports and pseudo-terminals) and for the Windows COMM API.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // Returns the bytes that arrived within the port's read time-out (30 ms), at most buf.size().
  virtual std::size_t Read(std::span<std::uint8_t> buf) = 0;
  // Writes within 2 ms per byte plus 500 ms; returns the count actually written.
  virtual std::size_t Write(std::span<const std::uint8_t> data) = 0;
  // Discards pending input and output (abort and clear, both directions).
  virtual void PurgeAll() = 0;
  // Discards pending output only, so bytes the device already sent stay readable.
  virtual void PurgeTransmit() = 0;
  // The number of received bytes waiting to be read (0 when unknown).
  virtual std::size_t QueuedInput() = 0;
  // Waits at most `ms` for received bytes, returning as soon as some are waiting (or the device
  // has gone); true when there are bytes to read. A wait for a reply that returns when the reply
  // comes, not when a fixed sleep ends. This fallback looks at the queue every millisecond;
  // a port that can block on its handle until input arrives does that instead.
  virtual bool WaitForInput(std::uint32_t ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (QueuedInput() > 0) return true;
      if (Gone() || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // True once an operation failed the way a vanished device fails (the router left USB or
  // re-enumerated): the handle is dead even if a port of the same number comes back.
  virtual bool Gone() const = 0;
};

enum class OpenMode {
  kNormal,  // raise DTR, discard both directions
  kQuiet,   // leave DTR alone, discard the transmit side only
};

// Opens serial ports by port number. The number means COM n on Windows; on Linux it means
// /dev/ttyUSB<n>, a fixed device path, or the port of that number in a device directory.
class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // Returns nullptr when the port cannot be opened or configured; nothing stays open then.
  virtual std::unique_ptr<SerialDevice> Open(int port, OpenMode mode) = 0;
};

// The platform's own serial ports (termios on POSIX, COMM API on Windows).
std::unique_ptr<SerialPorts> MakeSystemSerialPorts();
// Every port number opens this one device path (a technician's --device, a test's pty).
std::unique_ptr<SerialPorts> MakeFixedPathSerialPorts(std::string path);

}  // namespace velto::platform
