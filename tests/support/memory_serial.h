#pragma once

// A serial device held in memory, for tests of the logic above the port: what the tool writes
// goes to a function of the test, and what the function answers is what the tool reads next.
// Tests that prove the port itself run on a real pseudo-terminal (pty_peer.h).
//
//   FramedMemoryPeer router([](const Bytes& request) { return DiagFrame(request); });
//   MemorySerialPorts ports(router.AsPeer());
//   CBIWcdmaQualcommService service(ports, clock);

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/serial_device.h"
#include "support/frames.h"

namespace velto::testing {

// The router's side of the line: the bytes one Write carried in, the bytes it answers.
using MemoryPeer = std::function<Bytes(std::span<const std::uint8_t> written)>;

class MemorySerialDevice : public platform::SerialDevice {
 public:
  explicit MemorySerialDevice(MemoryPeer peer) : peer_(std::move(peer)) {}

  std::size_t Read(std::span<std::uint8_t> buf) override;
  std::size_t Write(std::span<const std::uint8_t> data) override;
  void PurgeAll() override;
  void PurgeTransmit() override {}
  std::size_t QueuedInput() override;
  bool Gone() const override { return false; }

 private:
  MemoryPeer peer_;
  std::mutex mutex_;
  Bytes input_;  // answered, not yet read
};

// Every port number opens a device on the same peer.
class MemorySerialPorts : public platform::SerialPorts {
 public:
  explicit MemorySerialPorts(MemoryPeer peer) : peer_(std::move(peer)) {}
  std::unique_ptr<platform::SerialDevice> Open(int port, platform::OpenMode mode) override;

 private:
  MemoryPeer peer_;
};

// A peer that unframes the requests the tool writes (flag-delimited, CRC removed) and answers
// each one through the handler; it keeps the request payloads for the test to look at.
class FramedMemoryPeer {
 public:
  using Handler = std::function<Bytes(const Bytes& request_payload)>;
  explicit FramedMemoryPeer(Handler handler) : handler_(std::move(handler)) {}

  // The function a MemorySerialPorts calls; it refers to this object, which must outlive it.
  MemoryPeer AsPeer();
  std::vector<Bytes> requests() const;

 private:
  Bytes Take(std::span<const std::uint8_t> written);

  Handler handler_;
  mutable std::mutex mutex_;
  Bytes frame_;  // the bytes of a request whose closing flag has not come yet
  std::vector<Bytes> requests_;
};

}  // namespace velto::testing
