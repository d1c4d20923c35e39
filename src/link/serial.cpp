#include "link/serial.h"

namespace velto {

CSerial::CSerial(platform::SerialPorts& ports, const platform::Clock& clock)
    : ports_(ports), clock_(clock) {}

CSerial::~CSerial() {
  ClosePort();
}

bool CSerial::Open(int port, platform::OpenMode mode) {
  if (open_ != 0) return true;
  device_ = ports_.Open(port, mode);
  open_ = device_ != nullptr ? 1 : 0;
  return open_ != 0;
}

bool CSerial::OpenPort(int port) {
  return Open(port, platform::OpenMode::kNormal);
}

bool CSerial::OpenPortQuiet(int port) {
  return Open(port, platform::OpenMode::kQuiet);
}

bool CSerial::ClosePort() {
  if (usable()) device_->PurgeAll();
  device_.reset();
  open_ = 0;
  return true;
}

std::size_t CSerial::ReadPort(std::span<std::uint8_t> buf) {
  return usable() ? device_->Read(buf) : 0;
}

std::size_t CSerial::WritePort(std::span<const std::uint8_t> data) {
  return usable() ? device_->Write(data) : 0;
}

void CSerial::PurgePort() {
  if (usable()) device_->PurgeAll();
}

std::size_t CSerial::QueuedInput() {
  return usable() ? device_->QueuedInput() : 0;
}

bool CSerial::WaitForInput(std::uint32_t ms) {
  if (usable()) return device_->WaitForInput(ms);
  clock_.Sleep(ms);
  return false;
}

}  // namespace velto
