#include "platform/posix/posix_serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/posix/file_descriptor.h"

namespace velto::platform::posix {
namespace {

constexpr int kReadTimeoutMs = 30;
constexpr int kWriteMsPerByte = 2;
constexpr int kWriteConstantMs = 500;

std::int64_t MonotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The errors a serial device gives once the device behind it has gone (unplugged, re-enumerated
// after a reset; a pseudo-terminal whose other side closed).
bool IsGoneError(int error) {
  return error == EIO || error == ENODEV || error == ENXIO;
}

class PosixSerialDevice final : public SerialDevice {
 public:
  explicit PosixSerialDevice(int fd) : fd_(fd) {}

  // Waits at most the read time-out for the first bytes, then takes what is there at once: a
  // reply is not held back for the rest of the time-out.
  std::size_t Read(std::span<std::uint8_t> buf) override {
    std::size_t got = 0;
    const std::int64_t deadline = MonotonicMs() + kReadTimeoutMs;
    while (got < buf.size() && !gone_) {
      const std::int64_t left = got == 0 ? deadline - MonotonicMs() : 0;
      if (left < 0) break;
      pollfd p{fd_.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      if ((p.revents & POLLIN) == 0) {
        // Hang-up or error without data: the device is gone.
        if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) gone_ = true;
        break;
      }
      const ssize_t n = ::read(fd_.get(), buf.data() + got, buf.size() - got);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0 && IsGoneError(errno)) gone_ = true;
      // End of file on a terminal with a hang-up beside it: the other side closed for good (a
      // pseudo-terminal whose router left reads so, not with an error).
      if (n == 0 && (p.revents & (POLLHUP | POLLERR)) != 0) gone_ = true;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got;
  }

  std::size_t Write(std::span<const std::uint8_t> data) override {
    std::size_t done = 0;
    const std::int64_t deadline =
        MonotonicMs() + kWriteConstantMs + kWriteMsPerByte * static_cast<std::int64_t>(data.size());
    while (done < data.size() && !gone_) {
      const ssize_t n = ::write(fd_.get(), data.data() + done, data.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && IsGoneError(errno)) gone_ = true;
      if (n < 0 && errno != EAGAIN && errno != EINTR) break;
      const std::int64_t left = deadline - MonotonicMs();
      if (left <= 0) break;
      pollfd p{fd_.get(), POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
      if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) gone_ = true;
    }
    return done;
  }

  void PurgeAll() override { ::tcflush(fd_.get(), TCIOFLUSH); }
  void PurgeTransmit() override { ::tcflush(fd_.get(), TCOFLUSH); }

  std::size_t QueuedInput() override {
    int queued = 0;
    if (::ioctl(fd_.get(), FIONREAD, &queued) != 0 || queued < 0) {
      if (IsGoneError(errno)) gone_ = true;
      return 0;
    }
    if (queued == 0) CheckHangUp();
    return static_cast<std::size_t>(queued);
  }

  bool WaitForInput(std::uint32_t ms) override {
    const std::int64_t deadline = MonotonicMs() + ms;
    while (!gone_) {
      pollfd p{fd_.get(), POLLIN, 0};
      const std::int64_t left = std::max<std::int64_t>(deadline - MonotonicMs(), 0);
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      if ((p.revents & POLLIN) != 0) return true;
      // Hang-up or error without data: the device is gone.
      if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) gone_ = true;
      return false;
    }
    return false;
  }

  bool Gone() const override { return gone_; }

 private:
  // Nothing queued: a hang-up would otherwise only show at the next read.
  void CheckHangUp() {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) == 0 &&
        (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      gone_ = true;
    }
  }

  FileDescriptor fd_;
  bool gone_ = false;
};

bool ConfigureRaw(int fd) {
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return false;
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
  tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS8;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, B115200) != 0 || ::cfsetospeed(&tio, B115200) != 0) return false;
  return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

}  // namespace

std::string PortDevicePath(int port) {
  return "/dev/ttyUSB" + std::to_string(port);
}

std::unique_ptr<SerialDevice> OpenSerialPath(const std::string& path, OpenMode mode) {
  const int raw = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (raw < 0) return nullptr;
  auto device = std::make_unique<PosixSerialDevice>(raw);
  // No sharing: a second velto process is refused while this one holds the port, root or not
  // (the lock goes with the process, however it ends).
  if (::flock(raw, LOCK_EX | LOCK_NB) != 0) {
    device.reset();
    errno = EBUSY;
    return nullptr;
  }
  if (!::isatty(raw) || !ConfigureRaw(raw)) return nullptr;
  // Nor is any other opener but root while we hold it.
  ::ioctl(raw, TIOCEXCL);
  if (mode == OpenMode::kNormal) {
    // A pseudo-terminal has no modem lines: failing to raise DTR there is not an error.
    int dtr = TIOCM_DTR;
    ::ioctl(raw, TIOCMBIS, &dtr);
    device->PurgeAll();
  } else {
    device->PurgeTransmit();
  }
  return device;
}

namespace {

class SystemSerialPorts final : public SerialPorts {
 public:
  std::unique_ptr<SerialDevice> Open(int port, OpenMode mode) override {
    if (port < 0) return nullptr;
    return OpenSerialPath(PortDevicePath(port), mode);
  }
};

class FixedPathSerialPorts final : public SerialPorts {
 public:
  explicit FixedPathSerialPorts(std::string path) : path_(std::move(path)) {}
  std::unique_ptr<SerialDevice> Open(int /*port*/, OpenMode mode) override {
    return OpenSerialPath(path_, mode);
  }

 private:
  std::string path_;
};

}  // namespace
}  // namespace velto::platform::posix

namespace velto::platform {

std::unique_ptr<SerialPorts> MakeSystemSerialPorts() {
  return std::make_unique<posix::SystemSerialPorts>();
}

std::unique_ptr<SerialPorts> MakeFixedPathSerialPorts(std::string path) {
  return std::make_unique<posix::FixedPathSerialPorts>(std::move(path));
}

}  // namespace velto::platform
