// velto ports: the simulated router's port, this machine without a router, and --watch following
// a device directory as ports come and go.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/process.h"

namespace velto::testing {
namespace {

namespace fs = std::filesystem;

ProcessResult Velto(std::vector<std::string> args) {
  args.insert(args.begin(), VELTO_BINARY);
  return RunProcess(args, {"VELTO_TIME_SCALE=0.05", "VELTO_DEVICE_DIR="});
}

TEST(VeltoPorts, ListsTheSimulatedRoutersPort) {
  const ProcessResult r = Velto({"--simulate", "ports"});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find(")  Mobile WiFi Diagnostics Interface  [diagnostic, kvodcdiag]"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("router: port 12 (/dev/"), std::string::npos) << r.out;
  // The simulator stands for the Linux host it runs on: no Windows port names.
  EXPECT_EQ(r.out.find("COM"), std::string::npos) << r.out;

  const ProcessResult j = Velto({"--simulate", "--json", "ports"});
  ASSERT_EQ(j.exit_status, 0) << j.err;
  const auto doc = nlohmann::json::parse(j.out);
  EXPECT_EQ(doc["kind"], "result");
  EXPECT_EQ(doc["router_port"]["number"], 12);
  EXPECT_EQ(doc["service_port"]["number"], 12);
  EXPECT_EQ(j.out.find("COM"), std::string::npos) << j.out;
  bool diag = false;
  for (const auto& p : doc["ports"]) {
    if (p["number"] == 12) {
      diag = true;
      EXPECT_EQ(p["role"], "diagnostic");
      EXPECT_EQ(p["holders"].size(), 0u);
    }
  }
  EXPECT_TRUE(diag) << j.out;
}

// Without a router the system's discovery says so; a machine with USB serial ports is not
// this test's business.
TEST(VeltoPorts, ThisMachineHasNoRouter) {
  for (const auto& e : fs::directory_iterator("/dev")) {
    const std::string n = e.path().filename().string();
    if (n.starts_with("ttyUSB") || n.starts_with("ttyACM")) GTEST_SKIP() << "a USB serial port";
  }
  const ProcessResult r = Velto({"ports"});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("router: not found"), std::string::npos) << r.out;
  const ProcessResult info = Velto({"info"});
  EXPECT_EQ(info.exit_status, 69);
  EXPECT_NE(info.err.find("no router found"), std::string::npos) << info.err;
}

// A running `velto ports --watch` whose output the test reads line by line.
class Watcher {
 public:
  explicit Watcher(const std::string& dir)
      : process_({VELTO_BINARY, "--device-dir", dir, "--json", "ports", "--watch"}) {}
  // The next JSON line, or null after 10 s.
  nlohmann::json Next() {
    const auto line = process_.NextLine();
    return line ? nlohmann::json::parse(*line) : nlohmann::json();
  }
  // Interrupts it as Ctrl-C does; its exit status.
  int Interrupt() {
    process_.Signal(SIGINT);
    return process_.Wait().exit_status;
  }

 private:
  RunningProcess process_;
};

TEST(VeltoPorts, WatchSeesTheRouterLeaveAndComeBackOnAnotherNumber) {
  const fs::path dir = fs::temp_directory_path() / ("velto-watch-" + std::to_string(::getpid()));
  fs::create_directories(dir / "ports");
  fs::create_directories(dir / "disks");
  std::ofstream(dir / "tty");
  const auto diag = [&](int n) {
    return dir / "ports" / ("Mobile WiFi Diagnostics Interface (COM" + std::to_string(n) + ")");
  };
  fs::create_symlink(dir / "tty", diag(12));

  Watcher w(dir.string());
  const auto first = w.Next();
  ASSERT_FALSE(first.is_null());
  EXPECT_EQ(first["kind"], "ports");
  EXPECT_EQ(first["router_port"]["number"], 12);

  fs::remove(diag(12));
  auto e = w.Next();
  EXPECT_EQ(e["event"], "removed");
  EXPECT_EQ(e["port"]["number"], 12);
  e = w.Next();
  EXPECT_EQ(e["kind"], "router");
  EXPECT_TRUE(e["port"].is_null());

  fs::create_symlink(dir / "tty", diag(14));
  e = w.Next();
  EXPECT_EQ(e["event"], "added");
  EXPECT_EQ(e["port"]["number"], 14);
  e = w.Next();
  EXPECT_EQ(e["kind"], "router");
  EXPECT_EQ(e["port"]["number"], 14);

  std::ofstream(dir / "disks" / "USB Flash Disk");
  e = w.Next();
  EXPECT_EQ(e["kind"], "disk");
  EXPECT_EQ(e["name"], "USB Flash Disk");

  EXPECT_EQ(w.Interrupt(), 0);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velto::testing
