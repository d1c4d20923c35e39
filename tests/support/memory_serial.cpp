#include "support/memory_serial.h"

#include <algorithm>

#include "link/hdlc.h"

namespace velto::testing {

std::size_t MemorySerialDevice::Read(std::span<std::uint8_t> buf) {
  std::lock_guard lock(mutex_);
  const std::size_t n = std::min(buf.size(), input_.size());
  std::copy_n(input_.begin(), n, buf.begin());
  input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

std::size_t MemorySerialDevice::Write(std::span<const std::uint8_t> data) {
  // The peer runs outside the lock: it may take its time, as a router does.
  const Bytes answer = peer_ ? peer_(data) : Bytes{};
  std::lock_guard lock(mutex_);
  input_.insert(input_.end(), answer.begin(), answer.end());
  return data.size();
}

void MemorySerialDevice::PurgeAll() {
  std::lock_guard lock(mutex_);
  input_.clear();
}

std::size_t MemorySerialDevice::QueuedInput() {
  std::lock_guard lock(mutex_);
  return input_.size();
}

std::unique_ptr<platform::SerialDevice> MemorySerialPorts::Open(int, platform::OpenMode) {
  return std::make_unique<MemorySerialDevice>(peer_);
}

MemoryPeer FramedMemoryPeer::AsPeer() {
  return [this](std::span<const std::uint8_t> written) { return Take(written); };
}

std::vector<Bytes> FramedMemoryPeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

Bytes FramedMemoryPeer::Take(std::span<const std::uint8_t> written) {
  Bytes answer;
  for (const std::uint8_t b : written) {
    Bytes payload;
    {
      std::lock_guard lock(mutex_);
      if (b != link::kFlag) {
        frame_.push_back(b);
        continue;
      }
      if (frame_.empty()) continue;  // a leading flag
      payload.resize(frame_.size());
      payload.resize(link::Unescape(frame_, payload));
      frame_.clear();
      if (payload.size() >= 2) payload.resize(payload.size() - 2);
      requests_.push_back(payload);
    }
    const Bytes reply = handler_(payload);
    answer.insert(answer.end(), reply.begin(), reply.end());
  }
  return answer;
}

}  // namespace velto::testing
