#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/clock.h"
#include "platform/serial_device.h"

namespace velto {

// The router's diagnostic serial port. Reads and writes on a closed port transfer nothing.
class CSerial {
 public:
  CSerial(platform::SerialPorts& ports, const platform::Clock& clock);
  CSerial(const CSerial&) = delete;
  CSerial& operator=(const CSerial&) = delete;
  virtual ~CSerial();

  // Opens port n for normal use: DTR raised, both directions discarded. An open port is kept
  // as it is, whatever number is asked for.
  bool OpenPort(int port);
  // Opens port n without touching DTR and discards only the transmit side, so bytes the device
  // sent first stay readable (the device speaks first in the Sahara protocol).
  bool OpenPortQuiet(int port);
  bool ClosePort();
  int IsPortOpen() const { return open_; }
  // True when the open port's device has gone away (the router left USB): only closing and
  // opening the port again can help, not another attempt on this handle.
  bool DeviceGone() const { return device_ != nullptr && device_->Gone(); }

  const platform::Clock& clock() const { return clock_; }

 protected:
  std::size_t ReadPort(std::span<std::uint8_t> buf);
  std::size_t WritePort(std::span<const std::uint8_t> data);
  void PurgePort();
  std::size_t QueuedInput();
  // Waits at most `ms` for input and returns as soon as there is some (true). On a closed port
  // it just waits, so a polling loop keeps its pace.
  bool WaitForInput(std::uint32_t ms);

 private:
  bool Open(int port, platform::OpenMode mode);
  bool usable() const { return open_ != 0 && device_ != nullptr; }

  platform::SerialPorts& ports_;
  const platform::Clock& clock_;
  std::unique_ptr<platform::SerialDevice> device_;
  int open_ = 0;
};

}  // namespace velto
