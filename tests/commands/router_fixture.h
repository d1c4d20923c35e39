#pragma once

// A CPacket on the tool's side of a real pseudo-terminal, with a scripted router on the other.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "link/packet.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "support/pty_peer.h"

namespace velto::testing {

class RouterLine {
 public:
  explicit RouterLine(platform::Clock clock = platform::Clock::FromEnvironment())
      : ports_(platform::MakeFixedPathSerialPorts(pty_.slave_path())),
        clock_(clock),
        packet_(std::make_unique<CPacket>(*ports_, clock_)) {
    EXPECT_TRUE(packet_->OpenPort(1));
  }
  ~RouterLine() {
    peer_.reset();
    packet_.reset();
  }

  CPacket& packet() { return *packet_; }
  PtyPair& pty() { return pty_; }

  // Starts a router that answers each request frame through the handler.
  void Answer(PeerHandler handler) {
    peer_ = std::make_unique<ScriptedPeer>(pty_, std::move(handler));
  }
  // A router that answers every request with the same bytes.
  void AnswerAlways(Bytes reply) {
    Answer([reply](const Bytes&) { return std::vector<PeerAction>{{reply}}; });
  }
  std::vector<Bytes> requests() const { return peer_ ? peer_->requests() : std::vector<Bytes>{}; }
  Bytes raw() const { return peer_ ? peer_->raw() : Bytes{}; }
  // The raw bytes once at least n have arrived (for requests that are written, not awaited).
  Bytes RawAtLeast(std::size_t n) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (raw().size() < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return raw();
  }

  // Reads up to n bytes the tool wrote, waiting at most timeout_ms in all.
  Bytes ReadMaster(std::size_t n, int timeout_ms = 2000) {
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < n && std::chrono::steady_clock::now() < end) {
      pollfd p{pty_.master(), POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      std::uint8_t buf[4096];
      const ssize_t got = ::read(pty_.master(), buf, std::min(sizeof buf, n - out.size()));
      if (got > 0) out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

 private:
  PtyPair pty_;
  std::unique_ptr<platform::SerialPorts> ports_;
  platform::Clock clock_;
  std::unique_ptr<CPacket> packet_;
  std::unique_ptr<ScriptedPeer> peer_;
};

inline Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace velto::testing
