/*
 * Opens a non-blocking IPv4 TCP connection and wraps its descriptor in a TcpConnection. ConnectTcp
 * accepts only numeric addresses and the name localhost. It waits up to the given time for the
 * connection to complete and returns a Socket that owns the descriptor and closes it. Because the
 * descriptor stays non-blocking, SendAll and Receive do their own waiting with poll against the
 * caller's time-out.
 */
#include "platform/posix/socket_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace velto::platform::posix {
namespace {

class Socket final : public TcpConnection {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() override { ::close(fd_); }
  // Copying is deleted so that two objects never close the same descriptor.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool SendAll(std::span<const std::uint8_t> data, std::uint32_t timeout_ms) override {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::size_t sent = 0;
    while (sent < data.size()) {
      // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
      const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      // Only would-block and interrupted sends are waited out; any other error, such as EPIPE,
      // fails the whole send at once.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      // The deadline covers the whole buffer, not each send call: with 1000 ms and a peer that
      // stalls, the total wait ends near one second.
      if (left <= 0) return false;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
    return true;
  }

  ReceiveStatus Receive(std::span<std::uint8_t> buf, std::uint32_t timeout_ms,
                        std::size_t& got) override {
    got = 0;
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
      // After each EINTR the full time-out starts again, so signals can stretch the wait.
      ready = ::poll(&p, 1, static_cast<int>(timeout_ms));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return ReceiveStatus::kError;
    if (ready == 0) return ReceiveStatus::kTimeout;
    // One recv takes whatever is ready, up to buf.size(), so a single message may arrive over
    // several Receive calls.
    const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return ReceiveStatus::kData;
    }
    if (n == 0) return ReceiveStatus::kClosed;
    // A wake-up that finds nothing to read is reported as a time-out, so the caller simply tries
    // again.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return ReceiveStatus::kTimeout;
    // A reset by the peer is reported as closed, the same as an orderly end.
    return errno == ECONNRESET ? ReceiveStatus::kClosed : ReceiveStatus::kError;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<TcpConnection> ConnectTcp(const std::string& host, std::uint16_t port,
                                          std::uint32_t timeout_ms, std::string& error) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  // There is no name lookup: localhost is the only name mapped, and any other name fails the
  // inet_pton check below.
  const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
  if (::inet_pton(AF_INET, numeric.c_str(), &addr.sin_addr) != 1) {
    error = "the address " + host + " is not an IPv4 address";
    return nullptr;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("cannot open a socket: ") + std::strerror(errno);
    return nullptr;
  }
  // The descriptor is wrapped at once so that every early return below closes it.
  auto socket = std::make_unique<Socket>(fd);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      error = std::string("cannot connect: ") + std::strerror(errno);
      return nullptr;
    }
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, static_cast<int>(timeout_ms));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      error = "no connection within " + std::to_string(timeout_ms) + " ms";
      return nullptr;
    }
    int so_error = 0;
    socklen_t len = sizeof so_error;
    // Writability only says the attempt has finished; SO_ERROR tells whether it succeeded, for
    // example ECONNREFUSED when nothing listens on the port.
    if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len) != 0 || so_error) {
      error = std::string("cannot connect: ") + std::strerror(so_error ? so_error : errno);
      return nullptr;
    }
  }
  return socket;
}

}  // namespace velto::platform::posix
