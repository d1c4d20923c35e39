#pragma once

// A FIFO for the tests of readers that must never wait on one. Should a reader wait on it all the
// same, its writing end is opened and closed after a while, so that the reader sees an empty
// file and the test fails instead of hanging.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace velto::testing {

class GuardedFifo {
 public:
  explicit GuardedFifo(std::filesystem::path path,
                       std::chrono::milliseconds patience = std::chrono::seconds(10))
      : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    if (!made_) return;
    guard_ = std::thread([this, patience] {
      std::unique_lock lock(mu_);
      if (cv_.wait_for(lock, patience, [this] { return stop_; })) return;
      // A reader that opened the FIFO waits for a writer: this one comes and goes at once.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        released_ = true;
        ::close(fd);
      }
    });
  }
  ~GuardedFifo() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (guard_.joinable()) guard_.join();
  }
  GuardedFifo(const GuardedFifo&) = delete;
  GuardedFifo& operator=(const GuardedFifo&) = delete;

  bool made() const { return made_; }
  const std::filesystem::path& path() const { return path_; }
  // True when a reader waited on it and had to be let go.
  bool released() const { return released_; }

 private:
  std::filesystem::path path_;
  bool made_ = false;
  std::atomic<bool> released_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread guard_;
};

}  // namespace velto::testing
