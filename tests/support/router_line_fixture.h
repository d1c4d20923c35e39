#pragma once

// The one pseudo-terminal fixture: a CPacket on the tool's side of a real pseudo-terminal, with a
// scripted router on the other side.

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "commands/packet.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "support/pty_peer.h"

namespace velto::testing {

// Opens up what tests need to drive the exchange directly.
class TestPacket : public CPacket {
 public:
  using CPacket::CPacket;
  using CPacket::LoadRequest;
  using CPacket::QueuedInput;
  using CPacket::received;
  using CPacket::ReplyPayload;
};

// The time scale of tests that wait a deadline out (a silent router, a reply that never ends, the
// pause before a retry): waits and time-outs shrink to a twentieth.
inline constexpr double kTestTimeScale = 0.05;

// A line's clock runs at the real time scale unless a test gives it another: a router that answers
// ends the wait at once, so its real deadline costs nothing and holds on a loaded machine too.
class RouterLine {
 public:
  explicit RouterLine(platform::Clock clock = platform::Clock(1.0))
      : ports_(platform::MakeFixedPathSerialPorts(pty_.slave_path())),
        clock_(clock),
        packet_(std::make_unique<TestPacket>(*ports_, clock_)) {
    EXPECT_TRUE(packet_->OpenPort(1));
  }
  ~RouterLine() {
    peer_.reset();
    packet_.reset();
  }

  TestPacket& packet() { return *packet_; }
  // For a test that waits a deadline out: the line's waits shrink to the test time scale.
  void ShrinkDeadlines(double scale = kTestTimeScale) { clock_ = platform::Clock(scale); }
  PtyPair& pty() { return pty_; }
  const platform::Clock& clock() const { return clock_; }

  // Starts a router that answers each request frame through the handler.
  void Answer(PeerHandler handler) {
    peer_ = std::make_unique<ScriptedPeer>(pty_, std::move(handler));
  }
  // A router that answers every request with the same bytes.
  void AnswerAlways(Bytes reply) {
    Answer([reply](const Bytes&) { return std::vector<PeerAction>{{reply}}; });
  }
  // A router that reads every request and never answers.
  void Silent() {
    Answer([](const Bytes&) { return std::vector<PeerAction>{}; });
  }
  std::vector<Bytes> requests() const { return peer_ ? peer_->requests() : std::vector<Bytes>{}; }
  Bytes raw() const { return peer_ ? peer_->raw() : Bytes{}; }
  // The raw bytes once at least n have arrived (for requests that are written, not awaited).
  Bytes RawAtLeast(std::size_t n) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (raw().size() < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return raw();
  }
  // The requests once at least n have arrived.
  std::vector<Bytes> RequestsAtLeast(std::size_t n) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (requests().size() < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return requests();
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
  std::unique_ptr<TestPacket> packet_;
  std::unique_ptr<ScriptedPeer> peer_;
};

// A test suite whose every test runs on one router line.
class RouterLineTest : public ::testing::Test {
 protected:
  void Answer(PeerHandler handler) { line_.Answer(std::move(handler)); }
  void AnswerAlways(Bytes reply) { line_.AnswerAlways(std::move(reply)); }
  void Silent() { line_.Silent(); }
  std::vector<Bytes> requests() const { return line_.requests(); }

  RouterLine line_;
  TestPacket& packet_ = line_.packet();
  PtyPair& pty_ = line_.pty();
  const platform::Clock& clock_ = line_.clock();
};

inline Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

}  // namespace velto::testing
