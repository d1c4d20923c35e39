// The tool as an attacker or an unlucky user meets it: links planted where the package is
// written, FIFOs and devices where files are read, a web server that says nothing and a disk that
// is full. Each is refused or reported at once, with what happened.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"
#include "support/temp_folder.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

// Long enough for a loaded machine; a command that waits on a FIFO is killed and fails.
constexpr int kCommandMs = 30000;

std::vector<std::string> Env(const fs::path& temp) {
  return {"TMPDIR=" + temp.string(), "VELTO_TIME_SCALE=0.05"};
}

ProcessResult Velto(const fs::path& temp, std::vector<std::string> args) {
  args.insert(args.begin(), VELTO_BINARY);
  return RunProcess(args, Env(temp), kCommandMs);
}

// Every name in a folder, hidden ones included.
std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HostileInputs, PackageFilesReplaceLinksInsteadOfWritingThroughThem) {
  TempFolder temp("velto-hostile");
  const fs::path outside = temp.path() / "outside";
  fs::create_directory(outside);
  temp.Write("outside/victim", "precious");
  const fs::path extract = temp.path() / "extract";
  // The work folder every update prepares, in the temporary folder the tool is given.
  const fs::path work = temp.path() / "VeltoUpdate";
  for (const fs::path& folder : {extract, work}) {
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    fs::create_symlink(outside / "victim", folder / "download.xml");
    fs::create_symlink(outside / "planted", folder / "efs.mbn");
  }

  const ProcessResult extracted = Velto(temp.path(), {"package", "extract", extract.string()});
  EXPECT_EQ(extracted.exit_status, 0) << extracted.out << extracted.err;
  const ProcessResult shown = Velto(temp.path(), {"config", "show"});
  EXPECT_EQ(shown.exit_status, 0) << shown.out << shown.err;

  EXPECT_EQ(TempFolder::Read(outside / "victim"), "precious");
  EXPECT_EQ(Names(outside), std::vector<std::string>{"victim"});
  for (const fs::path& folder : {extract, work}) {
    SCOPED_TRACE(folder.string());
    for (const char* name : {"download.xml", "efs.mbn"}) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / name))) << name;
    }
    EXPECT_EQ(TempFolder::Read(folder / "efs.mbn"),
              TempFolder::Read(fs::path(VELTO_PACKAGE_FOR_TESTS) / "efs.mbn"));
    // The twenty files and nothing else: no temporary file is left over.
    EXPECT_EQ(Names(folder).size(), 20u);
  }
}

TEST(HostileInputs, FifosDevicesAndHugeFilesAreRefusedAtOnce) {
  TempFolder temp("velto-hostile");
  const fs::path fifo = temp.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path huge = temp.path() / "huge";
  temp.Write("huge", "");
  fs::resize_file(huge, (32u << 20) + 1);  // takes no room
  // A whole package whose download.xml is a FIFO, in a folder whose name markup would escape.
  const fs::path package = temp.path() / "pack&age";
  fs::copy(VELTO_PACKAGE_FOR_TESTS, package);
  fs::remove(package / "download.xml");
  ASSERT_EQ(::mkfifo((package / "download.xml").c_str(), 0600), 0);
  const std::string no_router = (temp.path() / "no-router").string();

  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string says;
  };
  const std::string xml = (package / "download.xml").string();
  const Case cases[] = {
      {"efs put of an endless device",
       {"--device", no_router, "efs", "put", "/dev/zero", "/a"},
       "velto: /dev/zero is a character device, not a regular file"},
      {"efs put of a FIFO",
       {"--device", no_router, "efs", "put", fifo.string(), "/a"},
       "is a FIFO (named pipe), not a regular file"},
      {"efs put of more than the router holds",
       {"--device", no_router, "efs", "put", huge.string(), "/a"},
       "has 33554433 bytes, more than the 33554432 it may have"},
      {"config show of a FIFO", {"config", "show", fifo.string()}, "FIFO"},
      {"a package folder with a FIFO for download.xml",
       {"--package", package.string(), "package", "extract", (temp.path() / "out").string()},
       "not regular files: download.xml (a FIFO)"},
      {"an operation on that package",
       {"--device", no_router, "flash", "--package", package.string()},
       "velto: cannot read " + xml + ": " + xml + " is a FIFO (named pipe), not a regular file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = Velto(temp.path(), c.args);
    EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
  }
}

// A loopback web server that takes connections and either closes each without a reply or holds
// it open without a word.
class MuteServer {
 public:
  explicit MuteServer(bool close_at_once) : close_(close_at_once) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      std::vector<int> held;
      while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        if (close_) {
          // The request is taken first, so that the tool's send never meets a closed socket.
          pollfd c{client, POLLIN, 0};
          char buf[4096];
          if (::poll(&c, 1, 2000) > 0) (void)!::recv(client, buf, sizeof buf, 0);
          ::close(client);
        } else {
          held.push_back(client);
        }
      }
      for (const int c : held) ::close(c);
    });
  }
  ~MuteServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  bool close_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(HostileInputs, WebVersionFailsWhenTheRouterSaysNothing) {
  TempFolder temp("velto-hostile");
  struct Case {
    const char* what;
    bool close_at_once;
    const char* says;
  };
  const Case cases[] = {
      {"closes at once", true, "the router closed the connection without a reply"},
      {"silent", false, "the router sent nothing within 250 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MuteServer server(c.close_at_once);
    temp.Write("gateway", server.address() + "\n");
    const ProcessResult r =
        Velto(temp.path(), {"--device-dir", temp.path().string(), "web-version"});
    EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
    EXPECT_NE(r.err.find("velto: the web interface did not answer: " + std::string(c.says)),
              std::string::npos)
        << r.out << r.err;
  }
}

// A disk that fills while the package is prepared: the file size limit plays the full disk, and
// the message names the file and the system's reason, not a fault of the package.
TEST(HostileInputs, AFullDiskIsSaidAsItIs) {
  TempFolder temp("velto-hostile");
  const std::string backup = (temp.path() / "backup").string();
  const ProcessResult r = RunProcess(
      {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 2; exec \"$@\"", "sh", VELTO_BINARY, "--device",
       (temp.path() / "no-router").string(), "download", "--yes", "--backup-to", backup},
      Env(temp.path()), kCommandMs);
  EXPECT_EQ(r.exit_status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("download.xml: File too large"), std::string::npos) << r.out << r.err;
  EXPECT_NE(r.err.find("cannot write " + temp.path().string()), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("not a package configuration"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace velto::testing
