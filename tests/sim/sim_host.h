/*
 * Test-side helpers for talking to the simulator's ports. TempDir owns a scratch folder for the
 * whole of a test. Host opens a port's device-directory entry without blocking and in raw mode,
 * and writes HDLC-encoded payloads. It keeps incoming bytes in raw_ until a 0x7E flag closes a
 * frame, then unescapes the frame and checks its CRC. Connect waits for the router to reach a mode
 * before it opens the current port. Le32, Be32 and Cat build request bytes.
 */
#pragma once

// A minimal host for the simulator's own tests: it opens a port by its device-directory entry,
// builds requests itself and collects framed replies. Only the pure framing is shared.

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "link/crc16.h"
#include "link/hdlc.h"
#include "sim/router.h"

namespace velto::sim::testing {

using Bytes = std::vector<std::uint8_t>;

class TempDir {
 public:
  // mkdtemp replaces the XXXXXX in place, so the buffer must be writable.
  TempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "velto-simtest-XXXXXX").string();
    path_ = ::mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Host {
 public:
  explicit Host(const std::string& path) {
    // O_NONBLOCK keeps reads and writes from blocking; raw mode passes bytes such as 0x7E through
    // unchanged. When tcgetattr fails, the settings are left as they are.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    termios tio{};
    if (fd_ >= 0 && ::tcgetattr(fd_, &tio) == 0) {
      ::cfmakeraw(&tio);
      ::tcsetattr(fd_, TCSANOW, &tio);
    }
  }
  ~Host() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // Keeps writing until every byte is out, pausing 1 ms after each write that accepts nothing;
  // there is no deadline.
  void SendRaw(const Bytes& b) {
    std::size_t done = 0;
    while (done < b.size()) {
      const ssize_t n = ::write(fd_, b.data() + done, b.size() - done);
      if (n > 0)
        done += static_cast<std::size_t>(n);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void Send(const Bytes& payload, bool flagged) { SendRaw(link::EncodeFrame(payload, flagged)); }

  // Reads until `frames` frames arrived or the time is up; returns payloads (CRC removed) and
  // whether each CRC was good.
  std::vector<std::pair<Bytes, bool>> Frames(std::size_t frames, int timeout_ms = 10000) {
    std::vector<std::pair<Bytes, bool>> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < frames && std::chrono::steady_clock::now() < deadline) {
      std::uint8_t c;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0 || ::read(fd_, &c, 1) != 1) continue;
      raw_.push_back(c);
      // Bytes gather in raw_, which outlives the call, so a frame split across two calls is still
      // joined.
      if (c != 0x7E) continue;
      // Every flag byte is stripped, a leading one included; the buffer is sized to the escaped
      // length because unescaping never lengthens.
      std::erase(raw_, link::kFlag);
      Bytes frame(raw_.size());
      frame.resize(link::Unescape(raw_, frame));
      raw_.clear();
      // At least one payload byte plus the two CRC bytes is needed; back-to-back flags give an
      // empty frame and are dropped.
      if (frame.size() < 3) continue;
      const bool good = link::FrameCrcOk(frame);
      // The CRC is stripped whether or not it matched; the paired bool carries the result.
      frame.resize(frame.size() - 2);
      out.emplace_back(frame, good);
    }
    return out;
  }
  // One exchange: the reply payload, or empty when none came.
  Bytes Ask(const Bytes& payload, bool flagged, int timeout_ms = 10000) {
    Send(payload, flagged);
    auto f = Frames(1, timeout_ms);
    return f.empty() ? Bytes{} : f[0].first;
  }
  // Reads unframed bytes, never asking for more than are still wanted; it may return fewer than n
  // when time runs out.
  Bytes ReadRaw(std::size_t n, int timeout_ms = 10000) {
    Bytes out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
      std::uint8_t buf[4096];
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      const ssize_t got = ::read(fd_, buf, std::min(sizeof buf, n - out.size()));
      if (got > 0) out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

 private:
  int fd_ = -1;
  Bytes raw_;
};

// Waits for the router's port of that mode and opens it.
inline std::unique_ptr<Host> Connect(const Router& router, Mode mode) {
  // Returns nullptr when the mode is not reached within 5 s or the port entry cannot be opened.
  if (!router.WaitForMode(mode, 5000)) return nullptr;
  auto host = std::make_unique<Host>(router.CurrentPort().second);
  return host->ok() ? std::move(host) : nullptr;
}

// Le32(0x12345678) gives 78 56 34 12; Be32 of the same value gives 12 34 56 78.
inline Bytes Le32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
inline Bytes Be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}
// Joins the parts in the order given.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace velto::sim::testing
