/*
 * Wraps another set of serial ports so that each Open first asks the lock callback about the
 * router on that port. When another process holds the router, the port is refused with EBUSY and
 * the holder's note is kept for RefusedBy. Otherwise the open passes through to the wrapped ports.
 */
#include "app/locked_serial_ports.h"

#include <cerrno>

namespace velto::app {

LockedSerialPorts::LockedSerialPorts(std::unique_ptr<platform::SerialPorts> ports, TakeLock take)
    : ports_(std::move(ports)), take_(std::move(take)) {}

std::unique_ptr<platform::SerialDevice> LockedSerialPorts::Open(int port, platform::OpenMode mode) {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    // Only the lock check runs under the mutex. The open itself at the return runs outside it, so
    // concurrent opens from several routers' threads do not wait on each other's device.
    if (auto holder = take_(port)) {
      refused_by_ = *holder;
      errno = EBUSY;
      return nullptr;
    }
  }
  return ports_->Open(port, mode);
}

std::string LockedSerialPorts::RefusedBy() const {
  const std::lock_guard<std::mutex> hold(mutex_);
  return refused_by_;
}

}  // namespace velto::app
