// The Windows side of the host: the shell launcher with stand-in programs, and the web query over
// Winsock against a server on 127.0.0.1 in the test.
#include <winsock2.h>
// After winsock2.h.
#include <gtest/gtest.h>
#include <ws2tcpip.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "host/installers.h"
#include "host/web_version.h"
#include "support/manual_clock.h"

namespace velto::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test its own directory under the system temp folder and removes it on destruction,
// retrying the removal for a while.
class Folder {
 public:
  Folder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("velto-wine-" + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ec;
    // Makes up to 50 tries 20 ms apart, about a second in all. The error_code overload keeps a
    // failed removal from throwing out of the destructor.
    for (int i = 0; i < 50 && fs::exists(path_); ++i) {
      fs::remove_all(path_, ec);  // a stand-in may still be ending
      if (fs::exists(path_)) std::this_thread::sleep_for(20ms);
    }
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Returns the whole file as raw bytes. A missing file yields an empty string because the stream
// fails and the iterator range is empty.
std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls every 10 ms until the log has content or 60 seconds pass. After a timeout it returns
// whatever is there, possibly an empty string.
std::string WaitForLog(const fs::path& log) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (Read(log).empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(10ms);
  }
  return Read(log);
}

TEST(ShellLauncher, InstallersAreWaitedForAndTheSwitchIsNot) {
  Folder work;
  // Wine maps the Z: drive to the Unix root by default, so prefixing the host path lets the
  // Windows build open the copied program.
  const fs::path stand_in("Z:" VELTO_STAND_IN);
  fs::copy_file(stand_in, work.path() / "setup.exe");
  fs::copy_file(stand_in, work.path() / "SCSI.exe");  // written so, started as scsi.exe
  auto launcher = platform::MakeSystemLauncher();
  velto::testing::ManualClock clock(0.05);
  std::vector<std::string> lines;
  PackagePrograms programs(*launcher, work.path(), clock,
                           [&](const std::string& line) { lines.push_back(line); });
  const fs::path log = work.path() / "programs.log";

  // InstallDrivers waits for setup.exe, so its log line is already written on return. The second
  // reported line carries status 4, the code the launched program ends with.
  programs.InstallDrivers();
  EXPECT_EQ(Read(log), "setup.exe /Verysilent\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("setup.exe has finished (exit status 4)"), std::string::npos) << lines[1];

  // Clearing the log makes the next checks see only the switch's line.
  fs::remove(log);
  programs.RunStorageModeSwitch();
  EXPECT_EQ(clock.slept(), clock.Scaled(kSwitchDelayMs));  // the pause before it, scaled
  EXPECT_EQ(Read(log), "");                                // returned while the stand-in still runs
  // The switch call returns before the program's one-second delay ends, so the line appears only
  // later.
  const std::string switched = WaitForLog(log);
  EXPECT_TRUE(switched == "scsi.exe\n" || switched == "SCSI.exe\n") << switched;

  // A missing installer returns without a message box or a wait, and says why.
  lines.clear();
  // Snapshot of the total slept so far; the same total afterwards proves no pause was taken for
  // the missing installer.
  const std::uint64_t slept = clock.slept();
  programs.InstallOldDrivers();
  EXPECT_EQ(clock.slept(), slept);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("setupOLD.exe: program not found"), std::string::npos) << lines[1];
  std::string error;
  // Calling the launcher directly shows the same failure as a false return with error set to
  // kProgramNotFound.
  EXPECT_FALSE(launcher->Start(work.path() / "nothing.exe", {}, error));
  EXPECT_EQ(error, platform::kProgramNotFound);
}

// One connection on 127.0.0.1: reads the request and answers with `reply`, in two pieces with a
// pause between them.
class WinsockServer {
 public:
  // Binds to loopback with a zeroed port, so the system picks a free one, then serves a single
  // client on a background thread.
  explicit WinsockServer(std::string reply) : reply_(std::move(reply)) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof addr;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    // getsockname is needed because the port chosen at bind time is only known after binding.
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      const SOCKET client = ::accept(listener_, nullptr, nullptr);
      if (client == INVALID_SOCKET) return;
      char buf[4096];
      std::string got;
      // Reads until the request contains that marker, or until the peer closes or recv fails.
      while (got.find("get_current_version") == std::string::npos) {
        const int n = ::recv(client, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
      }
      request_ = got;
      // Sending the reply in two halves 60 ms apart forces the client to assemble it from more
      // than one read.
      const std::size_t half = reply_.size() / 2;
      ::send(client, reply_.data(), static_cast<int>(half), 0);
      std::this_thread::sleep_for(60ms);
      ::send(client, reply_.data() + half, static_cast<int>(reply_.size() - half), 0);
      ::closesocket(client);
    });
  }
  // Closing the listener first makes a pending accept fail, so the join cannot hang when no client
  // ever connected.
  ~WinsockServer() {
    ::closesocket(listener_);
    if (thread_.joinable()) thread_.join();
    ::WSACleanup();
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Written by the server thread before the reply goes out, so it is complete once the query has
  // read the reply.
  const std::string& request() const { return request_; }

 private:
  std::string reply_;
  SOCKET listener_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::string request_;
};

TEST(WinsockQuery, ReadsALateReplyInPiecesAndReportsARefusal) {
  const platform::Clock clock(0.05);
  auto network = platform::MakeSystemNetwork();
  WebVersionQuery query(*network, clock);
  std::uint16_t free_port = 0;
  {
    WinsockServer server(
        "HTTP/1.0 404 Not Found\r\n\r\ncode:abc123;build7;x;y;z;123456789012345;w");
    query.set_router_address(server.address());
    EXPECT_EQ(query.QueryWebVersion(), "BUILD7") << query.error();
    EXPECT_EQ(query.version_key(), "ABC123");
    EXPECT_EQ(query.imei(), "123456789012345");
    EXPECT_TRUE(server.request().starts_with("POST /goform/goform_process HTTP/1.0\r\n"));
    EXPECT_NE(server.request().find("Content-Length: 56\r\n"), std::string::npos);
    free_port = static_cast<std::uint16_t>(std::stoi(server.address().substr(10)));
  }
  // The server's listener was closed at the end of its scope, so connecting to the same port is
  // refused.
  query.set_router_address("127.0.0.1:" + std::to_string(free_port));
  EXPECT_EQ(query.QueryWebVersion(), std::nullopt);
  EXPECT_NE(query.error().find("refused"), std::string::npos) << query.error();
  // A failed query leaves the key from the earlier successful one in place.
  EXPECT_EQ(query.version_key(), "ABC123");
}

}  // namespace
}  // namespace velto::host
