// The version query against a web server written for the test on 127.0.0.1: good, late, broken,
// endless and huge replies, a refused connection and one that is never accepted.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "host/web_version.h"
#include "host_temp_folder.h"
#include "platform/devdir/host_services.h"

namespace velto::host {
namespace {

using namespace std::chrono_literals;

// One step of the server's reply: bytes to send after a pause.
struct Piece {
  // The pause is waited out before these bytes are sent.
  std::chrono::milliseconds pause;
  std::string bytes;
};

// Listens on 127.0.0.1 and answers each connection with the script, then closes it (or keeps it
// open until the test ends, for a reply that never ends).
class LoopbackServer {
 public:
  // backlog goes to listen. The never-accepted case passes 0 so that the queue fills at once.
  LoopbackServer(std::vector<Piece> script, bool close_after = true, int backlog = 4)
      : script_(std::move(script)), close_after_(close_after) {
    // The address is zero-initialised, so bind gets port 0 and the kernel picks a free port.
    // getsockname then reads that port back into addr.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, backlog), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  // stop_ is set before the join because Run, the keep-open wait and SendAll each check it at
  // least every 20 ms. Without it, the join would wait on a connection kept open.
  ~LoopbackServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  // Until Serve runs, nothing is accepted. A connect still completes into the listen queue because
  // the constructor already called listen.
  void Serve() {
    thread_ = std::thread([this] { Run(); });
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  int listener() const { return listener_; }
  // request_ is written on the server thread, so it is read under mu_.
  std::string request() const {
    std::lock_guard lock(mu_);
    return request_;
  }

 private:
  // Connections are served one at a time. The 20 ms poll time-out keeps stop_ checked while no
  // client comes.
  void Run() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      // The request is read before any reply is sent, so request() holds what the query sent even
      // for replies that end at once.
      ReadRequest(client);
      for (const auto& piece : script_) {
        std::this_thread::sleep_for(piece.pause);
        SendAll(client, piece.bytes);
      }
      while (!close_after_ && !stop_) std::this_thread::sleep_for(10ms);
      ::close(client);
    }
  }
  // Reading stops at the blank line plus 56 body bytes, at 2 s, or when the client closes or
  // fails, whichever comes first.
  void ReadRequest(int client) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
      const auto head = got.find("\r\n\r\n");
      // head + 4 is where the body starts, and 56 is the body length the query sends:
      // "goformId=ONLINE_UPGRADE_TOOL&command=get_current_version" is 56 characters.
      if (head != std::string::npos && got.size() >= head + 4 + 56) break;
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    std::lock_guard lock(mu_);
    request_ = got;
  }
  // Sends do not block, and MSG_NOSIGNAL turns a closed peer into an error rather than SIGPIPE.
  // The stop_ check ends a 10 MB reply that the client no longer reads.
  void SendAll(int client, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size() && !stop_) {
      pollfd p{client, POLLOUT, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n =
          ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      // EAGAIN only means the send buffer is full, so the loop polls and tries again.
      if (n < 0 && errno != EAGAIN) return;  // the client has gone
      if (n > 0) sent += static_cast<std::size_t>(n);
    }
  }

  std::vector<Piece> script_;
  bool close_after_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  // Written by the destructor and read on the server thread.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Mutable so that the const request() can lock it.
  mutable std::mutex mu_;
  std::string request_;
};

// Status line and headers up to the blank line, so whatever follows is the body.
constexpr std::string_view kOk = "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n";
// Split at ';', this gives field 0 "code:abc123", whose text after ':' becomes the key, field 1
// the version, and field 5 the IMEI; the query upper-cases them to ABC123, BUILD7 and
// 123456789012345.
constexpr std::string_view kExample = "code:abc123;build7;x;y;z;123456789012345;w";

struct Outcome {
  // Set to nullopt when the query failed; an empty string is a reply without a version.
  std::optional<std::string> version;  // nothing: the query failed
  std::string key, imei, error;
  std::chrono::milliseconds took;
};

// Runs the query at a time scale: 0.05 makes the 5 s 250 ms.
Outcome Query(const std::string& address, double scale = 0.05) {
  // The clock scales the query's time-outs: at 0.05, 5 s becomes 250 ms, which is the figure in
  // the expected errors.
  const platform::Clock clock(scale);
  auto network = platform::MakeSystemNetwork();
  WebVersionQuery query(*network, clock);
  query.set_router_address(address);
  const auto start = std::chrono::steady_clock::now();
  Outcome out;
  out.version = query.QueryWebVersion();
  // took is measured on the real steady clock, not the scaled one, so the time-out case can check
  // real elapsed time.
  out.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // The texts are read after the query, because a query that fails keeps those of an earlier
  // answer.
  out.key = query.version_key();
  out.imei = query.imei();
  out.error = query.error();
  return out;
}

TEST(WebQuery, SendsTheQueryAndReadsTheThreeTexts) {
  LoopbackServer server({{0ms, std::string(kOk) + std::string(kExample)}});
  server.Serve();
  const Outcome out = Query(server.address());
  EXPECT_EQ(out.version, "BUILD7");
  EXPECT_EQ(out.key, "ABC123");
  EXPECT_EQ(out.imei, "123456789012345");
  const std::string request = server.request();
  // The request line, Content-Length, Host and the form body are all checked exactly as they
  // appear on the wire.
  EXPECT_TRUE(request.starts_with("POST /goform/goform_process HTTP/1.0\r\n")) << request;
  EXPECT_NE(request.find("\r\nContent-Length: 56\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nHost: " + server.address() + "\r\n"), std::string::npos) << request;
  EXPECT_TRUE(
      request.ends_with("\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n"
                        "goformId=ONLINE_UPGRADE_TOOL&command=get_current_version"))
      << request;
}

TEST(WebQuery, RepliesOfEveryShape) {
  // 10 << 20 is 10,485,760 filler bytes after six separators, so all the fields come before the
  // flood.
  const std::string big = "k:v;a;b;c;d;e;" + std::string(10 << 20, 'x');  // 10 MB
  struct Case {
    const char* what;
    std::vector<Piece> script;
    bool closes;
    double scale;  // a late reply needs room beyond its pauses on a busy machine
    const char* version;
    const char* key;
    const char* imei;
  };
  // Comparing the optional version with a C string succeeds only when it holds a value, so every
  // case here is a reply that was accepted. "" means a version field that was missing or empty.
  // The binary body is built with an explicit length of 14 so its leading NUL is kept.
  const Case cases[] = {
      {"too few separators", {{0ms, std::string(kOk) + "k:v;only"}}, true, 0.2, "", "V", ""},
      {"no separators", {{0ms, std::string(kOk) + "nothing"}}, true, 0.2, "", "", ""},
      {"404 with a body",
       {{0ms, "HTTP/1.0 404 Not Found\r\n\r\nk:v;b;c;d;e;f;"}},
       true,
       0.2,
       "B",
       "V",
       "F"},
      {"late and in pieces",
       {{80ms, "HTTP/1.0 200 OK\r"},
        {40ms, "\n\r\ncode:abc"},
        {40ms, "123;build7;x;y"},
        {40ms, ";z;123456789012345;w"}},
       true,
       0.4,
       "BUILD7",
       "ABC123",
       "123456789012345"},
      {"never ends", {{0ms, std::string(kOk) + "k:v;a;b;c;d;e;"}}, false, 0.1, "A", "V", "E"},
      {"10 MB body", {{0ms, std::string(kOk) + big}}, true, 0.2, "A", "V", "E"},
      {"binary",
       {{0ms, std::string(kOk) + std::string("\0\xff:\x03;\x04;\n\r;;;\x05;", 14)}},
       true,
       0.2,
       "\x04",
       "\x03",
       "\x05"},
  };
  // Each case gets its own server and port, and the server is torn down at the end of the
  // iteration.
  for (const auto& c : cases) {
    LoopbackServer server(c.script, c.closes);
    server.Serve();
    const Outcome out = Query(server.address(), c.scale);
    EXPECT_EQ(out.version, c.version) << c.what;
    EXPECT_EQ(out.key, c.key) << c.what;
    EXPECT_EQ(out.imei, c.imei) << c.what;
  }
}

TEST(WebQuery, AReplyWithoutBodyIsEmptyAndChangesNothing) {
  LoopbackServer server({{0ms, std::string(kOk)}});
  server.Serve();
  static const platform::Clock clock(0.05);
  auto network = platform::MakeSystemNetwork();
  WebVersionQuery query(*network, clock);
  query.set_router_address(server.address());
  // The first query goes to a server with a full answer, so the bodyless reply afterwards has
  // texts it could overwrite.
  LoopbackServer first({{0ms, std::string(kOk) + std::string(kExample)}});
  first.Serve();
  query.set_router_address(first.address());
  ASSERT_EQ(query.QueryWebVersion(), "BUILD7");
  query.set_router_address(server.address());
  // A reply with headers and no body is a success with an empty version, not nullopt. The key and
  // IMEI from the earlier answer stay.
  EXPECT_EQ(query.QueryWebVersion(), "");
  EXPECT_EQ(query.version_key(), "ABC123");
  EXPECT_EQ(query.imei(), "123456789012345");
}

// A router that says nothing, or nothing a web server would say, has not answered: that is a
// failed transfer, not a reply without a version.
TEST(WebQuery, NoReplyIsAFailedTransfer) {
  struct Case {
    const char* what;
    std::vector<Piece> script;
    bool closes;
    const char* error;
  };
  // With closes false and no script, the connection stays open and silent, so the query ends on
  // its scaled 5 s time-out.
  const Case cases[] = {
      {"silent until the time-out", {}, false, "the router sent nothing within 250 ms"},
      {"closes at once", {}, true, "the router closed the connection without a reply"},
      {"bytes without a status line",
       {{0ms, "k:v;a;b;c;d;e;"}},
       true,
       "the router's reply has no HTTP status line"},
      {"a status line cut short",
       {{0ms, "HTTP/1.0 200"}},
       true,
       "the router's reply has no HTTP status line"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackServer server(c.script, c.closes);
    server.Serve();
    static const platform::Clock clock(0.05);
    auto network = platform::MakeSystemNetwork();
    WebVersionQuery query(*network, clock);
    // Texts of an earlier answer stay as they were.
    LoopbackServer earlier({{0ms, std::string(kOk) + std::string(kExample)}});
    earlier.Serve();
    query.set_router_address(earlier.address());
    // An earlier good answer fills the texts so the failing query can be shown to leave them
    // alone.
    ASSERT_EQ(query.QueryWebVersion(), "BUILD7");
    query.set_router_address(server.address());
    // A failure is nullopt, unlike the empty string a reply without a version gives.
    EXPECT_EQ(query.QueryWebVersion(), std::nullopt);
    EXPECT_EQ(query.error(), c.error);
    EXPECT_EQ(query.version_key(), "ABC123");
    EXPECT_EQ(query.imei(), "123456789012345");
  }
}

TEST(WebQuery, NoConnectionGivesError) {
  {
    // Refused: the port was free a moment ago and nothing listens on it.
    std::uint16_t port;
    {
      // The server binds and listens, is never served, and closes its listener at the end of this
      // scope, so its port has no listener afterwards.
      LoopbackServer gone({});
      port = gone.port();
    }
    const Outcome out = Query("127.0.0.1:" + std::to_string(port));
    EXPECT_EQ(out.version, std::nullopt);
    EXPECT_NE(out.error.find("refused"), std::string::npos) << out.error;
  }
  {
    // Never accepted: a listener whose queue is full drops the handshake, so the connect only
    // ends with the time-out.
    LoopbackServer full({}, true, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
      // Each socket does not block, so connect returns at once while the handshake goes on, and
      // several connects can be in flight together.
      const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      addr.sin_port = htons(full.port());
      ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers.push_back(s);
    }
    // The queue is full once the first of them is through its handshake.
    std::vector<pollfd> pending;
    for (const int s : fillers) pending.push_back({s, POLLOUT, 0});
    // The wait for a first socket to become writable is bounded at 10 s, so a full queue never
    // hangs the test.
    ASSERT_GT(::poll(pending.data(), pending.size(), 10000), 0);
    const Outcome out = Query(full.address());
    EXPECT_EQ(out.version, std::nullopt);
    EXPECT_NE(out.error.find("no connection within 250 ms"), std::string::npos) << out.error;
    // At least 240 ms shows that the query waited close to its 250 ms scaled time-out rather than
    // failing at once.
    EXPECT_GE(out.took, 240ms);
    for (int s : fillers) ::close(s);
  }
  {
    // An empty address fails without any connection attempt, and the error text is fixed.
    const Outcome out = Query("");  // no router address found
    EXPECT_EQ(out.version, std::nullopt);
    EXPECT_EQ(out.error, "no router address");
  }
}

TEST(WebQuery, DeviceDirectoryNamesTheRouter) {
  test::TempFolder dir;
  // This network reads the router address from files in the temporary folder.
  auto network = platform::devdir::MakeDeviceDirNetwork(dir.path().string());
  const platform::Clock clock(0.05);
  WebVersionQuery query(*network, clock);
  query.FindRouterAddress();
  // Without a gateway file, FindRouterAddress leaves the address empty.
  EXPECT_EQ(query.router_address(), "");  // no gateway file yet
  LoopbackServer server({{0ms, std::string(kOk) + std::string(kExample)}});
  server.Serve();
  // The file ends in a newline, and the address read back excludes it.
  test::WriteFile(dir.path() / "gateway", server.address() + "\n");
  query.FindRouterAddress();
  EXPECT_EQ(query.router_address(), server.address());
  EXPECT_EQ(query.QueryWebVersion(), "BUILD7");
}

}  // namespace
}  // namespace velto::host
