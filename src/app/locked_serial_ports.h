#pragma once

// The command line's serial ports: each router's lock is taken before its port is first opened,
// whichever part of the program opens it (a command, the update's detection, the engine finding
// the router again after a restart). A port whose router another process holds is not opened.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/serial_device.h"

namespace velto::app {

class LockedSerialPorts final : public platform::SerialPorts {
 public:
  // `take`: takes the lock of the router on a port number; the holder's note when another
  // process holds it.
  using TakeLock = std::function<std::optional<std::string>(int port)>;
  LockedSerialPorts(std::unique_ptr<platform::SerialPorts> ports, TakeLock take);

  std::unique_ptr<platform::SerialDevice> Open(int port, platform::OpenMode mode) override;

  // Who held the router of the last port this run was refused (empty: none was).
  std::string RefusedBy() const;

 private:
  std::unique_ptr<platform::SerialPorts> ports_;
  TakeLock take_;
  mutable std::mutex mutex_;  // the update opens several routers' ports from their threads
  std::string refused_by_;
};

}  // namespace velto::app
