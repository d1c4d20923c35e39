#include "support/pty_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "link/crc16.h"
#include "link/hdlc.h"

namespace velto::testing {

PtyPair::PtyPair() {
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("cannot create a pseudo-terminal");
  }
  slave_path_ = ::ptsname(master_);
  termios tio{};
  ::tcgetattr(master_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(master_, TCSANOW, &tio);
  slave_hold_ = ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

PtyPair::~PtyPair() {
  if (slave_hold_ >= 0) ::close(slave_hold_);
  if (master_ >= 0) ::close(master_);
}

void PtyPair::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

bool PtyPair::WaitSlaveQueued(std::size_t n, int timeout_ms) const {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int queued = 0;
    if (::ioctl(slave_hold_, FIONREAD, &queued) == 0 && queued >= 0 &&
        static_cast<std::size_t>(queued) >= n) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void PtyPair::WriteMaster(const Bytes& bytes) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    }
  }
}

ScriptedPeer::ScriptedPeer(PtyPair& pty, PeerHandler handler)
    : pty_(pty), handler_(std::move(handler)), thread_([this] { Run(); }) {}

ScriptedPeer::~ScriptedPeer() {
  stop_ = true;
  thread_.join();
}

std::vector<Bytes> ScriptedPeer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

Bytes ScriptedPeer::raw() const {
  std::lock_guard lock(mutex_);
  return raw_;
}

void ScriptedPeer::Run() {
  Bytes frame;
  while (!stop_) {
    pollfd p{pty_.master(), POLLIN, 0};
    if (::poll(&p, 1, 10) <= 0 || (p.revents & POLLIN) == 0) continue;
    std::uint8_t buf[4096];
    const ssize_t n = ::read(pty_.master(), buf, sizeof buf);
    if (n <= 0) continue;
    for (ssize_t i = 0; i < n; ++i) {
      const std::uint8_t b = buf[i];
      {
        std::lock_guard lock(mutex_);
        raw_.push_back(b);
      }
      if (b != link::kFlag) {
        frame.push_back(b);
        continue;
      }
      if (frame.empty()) continue;  // a leading flag
      Bytes payload(frame.size());
      payload.resize(link::Unescape(frame, payload));
      frame.clear();
      if (payload.size() >= 2) payload.resize(payload.size() - 2);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(payload);
      }
      for (const PeerAction& action : handler_(payload)) {
        if (action.pause_ms > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(action.pause_ms));
        }
        if (action.trickle_ms == 0) {
          pty_.WriteMaster(action.bytes);
          continue;
        }
        for (const std::uint8_t out : action.bytes) {
          pty_.WriteMaster({out});
          std::this_thread::sleep_for(std::chrono::milliseconds(action.trickle_ms));
        }
      }
    }
  }
}

}  // namespace velto::testing
