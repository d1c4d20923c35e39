#pragma once

// A real pseudo-terminal pair and a scripted router on its master side, for tests that drive the
// tool's serial code end to end.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/frames.h"

namespace velto::testing {

class PtyPair {
 public:
  PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;
  ~PtyPair();

  const std::string& slave_path() const { return slave_path_; }
  int master() const { return master_; }
  // Writes to the router side's end of the line.
  void WriteMaster(const Bytes& bytes) const;
  // Closes the router's side, as a router leaving USB does: the tool's side then hangs up.
  void CloseMaster();
  // Waits until at least n bytes written to the router's side are queued on the tool's side (a
  // pseudo-terminal hands them over a moment after the write); false after timeout_ms.
  bool WaitSlaveQueued(std::size_t n, int timeout_ms = 10000) const;

 private:
  int master_ = -1;
  int slave_hold_ = -1;  // keeps the line up while the tool closes and reopens the port
  std::string slave_path_;
};

// What the scripted router does with one request: the bytes it answers, written with a pause
// between bytes when trickle_ms is set, after a pause of pause_ms (a reply cut in two is two
// actions, the second with the pause between them). No actions means silence.
struct PeerAction {
  Bytes bytes;
  int trickle_ms = 0;
  int pause_ms = 0;
};
using PeerHandler = std::function<std::vector<PeerAction>(const Bytes& request_payload)>;

// Reads frames from the master side, unframes them and answers through the handler.
class ScriptedPeer {
 public:
  ScriptedPeer(PtyPair& pty, PeerHandler handler);
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  ~ScriptedPeer();

  // The unframed payloads of every request received so far (CRC removed).
  std::vector<Bytes> requests() const;
  // The raw bytes received so far, frames and flags included.
  Bytes raw() const;

 private:
  void Run();

  PtyPair& pty_;
  PeerHandler handler_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Bytes> requests_;
  Bytes raw_;
  std::thread thread_;
};

}  // namespace velto::testing
