// The network through Winsock and the IP helper.
#include <winsock2.h>
// After winsock2.h.
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <vector>

#include "platform/network.h"

namespace velto::platform {
namespace {

// Winsock is started for each piece of work and ended with it.
class Winsock {
 public:
  // Each successful WSAStartup is paired with exactly one WSACleanup in the destructor; a failed
  // start is never cleaned up.
  explicit Winsock(WORD version) { ok_ = ::WSAStartup(version, &data_) == 0; }
  ~Winsock() {
    if (ok_) ::WSACleanup();
  }
  Winsock(const Winsock&) = delete;
  Winsock& operator=(const Winsock&) = delete;
  bool ok() const { return ok_; }

 private:
  WSADATA data_{};
  bool ok_ = false;
};

class WinsockConnection final : public TcpConnection {
 public:
  // The connection keeps its own Winsock start for version 2.2, so the library stays up while the
  // socket lives; the destructor body closes the socket before winsock_ is destroyed, so cleanup
  // comes after the close.
  WinsockConnection(SOCKET s) : winsock_(MAKEWORD(2, 2)), socket_(s) {}
  ~WinsockConnection() override { ::closesocket(socket_); }
  WinsockConnection(const WinsockConnection&) = delete;
  WinsockConnection& operator=(const WinsockConnection&) = delete;

  // Loops until every byte is sent, since the socket is nonblocking and a send may take only part;
  // on WSAEWOULDBLOCK it waits for writability with what is left of timeout_ms. Example: timeout
  // 1000 ms with 400 ms spent gives Wait 600 ms. DWORD subtraction keeps the elapsed time right
  // across GetTickCount wraparound.
  bool SendAll(std::span<const std::uint8_t> data, std::uint32_t timeout_ms) override {
    const DWORD start = ::GetTickCount();
    std::size_t sent = 0;
    while (sent < data.size()) {
      const int n = ::send(socket_, reinterpret_cast<const char*>(data.data() + sent),
                           static_cast<int>(data.size() - sent), 0);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n == SOCKET_ERROR && ::WSAGetLastError() != WSAEWOULDBLOCK) return false;
      const DWORD spent = ::GetTickCount() - start;
      if (spent >= timeout_ms) return false;
      if (!Wait(false, timeout_ms - spent)) return false;
    }
    return true;
  }

  ReceiveStatus Receive(std::span<std::uint8_t> buf, std::uint32_t timeout_ms,
                        std::size_t& got) override {
    got = 0;
    // Waiting for readability first means a recv returning 0 signals the peer closed rather than
    // no data yet; a reset is also reported as closed.
    if (!Wait(true, timeout_ms)) return ReceiveStatus::kTimeout;
    const int n =
        ::recv(socket_, reinterpret_cast<char*>(buf.data()), static_cast<int>(buf.size()), 0);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      return ReceiveStatus::kData;
    }
    if (n == 0) return ReceiveStatus::kClosed;
    const int err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return ReceiveStatus::kTimeout;
    return err == WSAECONNRESET ? ReceiveStatus::kClosed : ReceiveStatus::kError;
  }

 private:
  // The time-out splits into seconds and microseconds, so 2500 ms gives 2 s and 500000 µs; an
  // error or a time-out both give false.
  bool Wait(bool read, std::uint32_t timeout_ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(socket_, &set);
    timeval tv{static_cast<long>(timeout_ms / 1000), static_cast<long>(timeout_ms % 1000) * 1000};
    return ::select(0, read ? &set : nullptr, read ? nullptr : &set, nullptr, &tv) > 0;
  }

  Winsock winsock_;
  SOCKET socket_;
};

class WinsockNetwork final : public Network {
 public:
  // Resolves the machine's own name to IPv4 and returns the first address found as dotted text.
  std::optional<std::string> HostAddress() override {
    Winsock winsock(MAKEWORD(2, 0));
    if (!winsock.ok()) return std::nullopt;
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
    ::freeaddrinfo(found);
    if (!ok) return std::nullopt;
    return std::string(text);
  }

  std::vector<NetworkAdapter> Adapters() override {
    // Starts with a guessed buffer size; on ERROR_BUFFER_OVERFLOW the call has written the size it
    // needs, and it is tried once more.
    ULONG size = 648;
    std::vector<std::uint8_t> buf(size);
    DWORD rc = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buf.data()), &size);
    if (rc == ERROR_BUFFER_OVERFLOW) {
      buf.resize(size);
      rc = ::GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(buf.data()), &size);
    }
    std::vector<NetworkAdapter> out;
    if (rc != NO_ERROR) return out;
    for (auto* a = reinterpret_cast<IP_ADAPTER_INFO*>(buf.data()); a != nullptr; a = a->Next) {
      std::string gateway(
          a->GatewayList.IpAddress.String,
          strnlen(a->GatewayList.IpAddress.String, sizeof a->GatewayList.IpAddress.String));
      if (gateway == "0.0.0.0") gateway.clear();
      out.push_back({std::string(a->IpAddressList.IpAddress.String,
                                 strnlen(a->IpAddressList.IpAddress.String,
                                         sizeof a->IpAddressList.IpAddress.String)),
                     gateway});
    }
    return out;
  }

  std::unique_ptr<TcpConnection> Connect(const std::string& host, std::uint16_t port,
                                         std::uint32_t timeout_ms, std::string& error) override {
    // This start lasts only until Connect returns; the connection made below holds its own.
    auto holder = std::make_unique<Winsock>(MAKEWORD(1, 1));
    if (!holder->ok()) {
      error = "the sockets interface does not start";
      return nullptr;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Only "localhost" is translated; any other host must already be a dotted IPv4 address.
    const std::string numeric = host == "localhost" ? "127.0.0.1" : host;
    if (::inet_pton(AF_INET, numeric.c_str(), &addr.sin_addr) != 1) {
      error = "the address " + host + " is not an IPv4 address";
      return nullptr;
    }
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) {
      error = "cannot open a socket (error " + std::to_string(::WSAGetLastError()) + ")";
      return nullptr;
    }
    // Wrapping the socket at once means every later failure return closes it.
    auto connection = std::make_unique<WinsockConnection>(s);
    // Nonblocking before connect, so connect returns WSAEWOULDBLOCK at once and the select below
    // bounds the wait; SendAll and Receive rely on the socket staying nonblocking.
    u_long nonblocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonblocking);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR &&
        ::WSAGetLastError() != WSAEWOULDBLOCK) {
      error = "cannot connect (error " + std::to_string(::WSAGetLastError()) + ")";
      return nullptr;
    }
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    timeval tv{static_cast<long>(timeout_ms / 1000), static_cast<long>(timeout_ms % 1000) * 1000};
    // Writable means connected; a failed nonblocking connect shows up in the except set.
    const int ready = ::select(0, nullptr, &writable, &failed, &tv);
    if (ready == 0) {
      error = "no connection within " + std::to_string(timeout_ms) + " ms";
      return nullptr;
    }
    if (ready < 0 || FD_ISSET(s, &failed)) {
      int so_error = 0;
      int len = sizeof so_error;
      ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
      // SO_ERROR holds why the connect failed; only a refusal gets a worded message.
      error = so_error == WSAECONNREFUSED
                  ? std::string("cannot connect: Connection refused")
                  : "cannot connect (error " + std::to_string(so_error) + ")";
      return nullptr;
    }
    return connection;
  }
};

}  // namespace

std::unique_ptr<Network> MakeSystemNetwork() {
  return std::make_unique<WinsockNetwork>();
}

}  // namespace velto::platform
