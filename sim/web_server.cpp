#include "sim/web_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace velto::sim {
namespace {
// Bounds both the buffered request and the announced Content-Length.
constexpr std::size_t kMaxRequest = 16384;
constexpr int kClientTimeoutMs = 2000;
}  // namespace

bool WebServer::Start(std::string& error) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    error = std::string("web interface: ") + std::strerror(errno);
    return false;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname reads the chosen one back.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    error = std::string("web interface: ") + std::strerror(errno);
    ::close(listener_);
    // Resetting to -1 keeps Stop, which the destructor calls, from closing the descriptor a second
    // time.
    listener_ = -1;
    return false;
  }
  address_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
  // address_ is set before the thread starts, so address() is ready once Start returns true.
  thread_ = std::thread([this] { Run(); });
  return true;
}

void WebServer::Stop() {
  stop_ = true;
  // The join can wait through one 50 ms poll, plus a client still inside Serve, which lasts up to
  // the 2 s deadline.
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

void WebServer::Run() {
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is dropped and the loop polls again.
    if (client < 0) continue;
    Serve(client);
    ::close(client);
  }
}

void WebServer::Serve(int client) {
  // Read the head, then as much body as Content-Length announces (bounded).
  std::string req;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kClientTimeoutMs);
  // Stays npos until the blank line ending the head is seen; from then on it is the total byte
  // count to wait for.
  std::size_t need = std::string::npos;
  while (req.size() < kMaxRequest && std::chrono::steady_clock::now() < deadline) {
    const auto head_end = req.find("\r\n\r\n");
    if (head_end != std::string::npos && need == std::string::npos) {
      // If the head ends at index 100, need is 104; "Content-Length: 20" makes it 124, capped at
      // kMaxRequest. strtoul skips the space after the colon.
      need = head_end + 4;
      std::string lower = req.substr(0, head_end);
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const auto cl = lower.find("content-length:");
      if (cl != std::string::npos) need += std::strtoul(lower.c_str() + cl + 15, nullptr, 10);
      if (need > kMaxRequest) need = kMaxRequest;
    }
    if (need != std::string::npos && req.size() >= need) break;
    pollfd p{client, POLLIN, 0};
    // The short poll lets the loop recheck the deadline and the size cap.
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[2048];
    const ssize_t n = ::recv(client, buf, sizeof buf, 0);
    // A closed peer or an error ends reading; whatever has arrived is judged as the request.
    if (n <= 0) break;
    req.append(buf, static_cast<std::size_t>(n));
  }
  // rfind at position 0 is a prefix test on the request line; the other two strings may appear
  // anywhere, head or body.
  const bool is_query = req.rfind("POST /goform/goform_process ", 0) == 0 &&
                        req.find("goformId=ONLINE_UPGRADE_TOOL") != std::string::npos &&
                        req.find("command=get_current_version") != std::string::npos;
  const std::string body = is_query ? body_() : std::string();
  std::string reply = is_query ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 404 Not Found\r\n";
  reply += "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < reply.size()) {
    // MSG_NOSIGNAL keeps a client that already closed from raising SIGPIPE; partial sends are
    // resumed, and a failed send abandons the reply.
    const ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace velto::sim
