#pragma once

// A CPacket opened on a real pseudo-terminal whose other end a scripted router plays.

#include <gtest/gtest.h>

#include <memory>

#include "link/packet.h"
#include "platform/clock.h"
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

// The time scale tests run at: waits and time-outs shrink to a twentieth.
inline constexpr double kTestTimeScale = 0.05;

class PacketOnPty : public ::testing::Test {
 protected:
  PacketOnPty()
      : ports_(platform::MakeFixedPathSerialPorts(pty_.slave_path())),
        clock_(kTestTimeScale),
        packet_(*ports_, clock_) {}

  // Starts the scripted router and opens the tool's side of the line.
  void Answer(PeerHandler handler) {
    peer_ = std::make_unique<ScriptedPeer>(pty_, std::move(handler));
    ASSERT_TRUE(packet_.OpenPort(1));
  }
  // Every request answered with the same bytes.
  void AnswerAlways(Bytes reply) {
    Answer([reply](const Bytes&) { return std::vector<PeerAction>{{reply}}; });
  }
  void Silent() {
    Answer([](const Bytes&) { return std::vector<PeerAction>{}; });
  }
  std::vector<Bytes> requests() const { return peer_->requests(); }

  PtyPair pty_;
  std::unique_ptr<platform::SerialPorts> ports_;
  platform::Clock clock_;
  TestPacket packet_;
  std::unique_ptr<ScriptedPeer> peer_;
};

}  // namespace velto::testing
