/*
 * Runs velto info as a child process against two kinds of router: a scripted peer on a
 * pseudo-terminal that answers three diagnostic requests, and the built-in simulator started in
 * normal, boot loader, programmer, silent and leaving-USB states. Each test checks that facts go
 * to standard output and failures to standard error as "velto: " lines. It also checks that the
 * JSON form carries the same facts and that the exit status is 0, 2, 64 or 69 as each case
 * demands. Traces appear only with --verbose, on standard error or as JSON lines before the
 * result.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/process.h"
#include "support/pty_peer.h"
#include "support/temp_folder.h"

namespace velto::testing {
namespace {

// A router that knows identity and versions and rejects everything else as a bad command.
std::vector<PeerAction> Router(const Bytes& request) {
  // The first byte of the request picks the reply frame.
  switch (request.empty() ? 0 : request[0]) {
    case 0x0C:
      return {{DiagFrame(Bytes(11, 0x0C))}};
    case 0x01:
      // The four bytes after the command byte read little-endian as 0xDEADBEEF, which is the text
      // the tests expect after "esn: ".
      return {{DiagFrame({0x01, 0xEF, 0xBE, 0xAD, 0xDE})}};
    case 0x39: {
      Bytes reply = {0x39};
      // Nine slots of 31 NUL-padded bytes, "VER1" to "VER9": the tests expect slot 1 as the
      // firmware version, slot 9 as the package key, and nine entries in the JSON versions array.
      for (int i = 1; i <= 9; ++i) {
        std::string text = "VER" + std::to_string(i);
        text.resize(31, '\0');
        reply.insert(reply.end(), text.begin(), text.end());
      }
      // After 1 + 9 × 31 = 280 bytes, 21 zero bytes bring the reply to 301 bytes.
      reply.insert(reply.end(), 21, 0);
      return {{DiagFrame(reply)}};
    }
    default:
      // Every other request, the NV read of item 550 among them, gets a 0x13 frame echoing the
      // request's command byte; the tool reports this as "Bad command", and no IMEI is printed.
      return {{DiagFrame({0x13, request[0]})}};
  }
}

// The scale goes to VELTO_TIME_SCALE; 0.05 shortens the tool's waits, and a case may pass "1" to
// keep them at full length.
ProcessResult Velto(std::vector<std::string> args, const std::string& scale = "0.05") {
  args.insert(args.begin(), VELTO_BINARY);
  return RunProcess(args, {"VELTO_TIME_SCALE=" + scale});
}

TEST(VeltoInfo, PrintsFactsAndTheReasonOfWhatFailed) {
  PtyPair pty;
  // The tool opens the pty's slave path as its device, and the peer answers each request it
  // receives there with Router's frames.
  ScriptedPeer peer(pty, Router);
  const ProcessResult r = Velto({"info", "--device", pty.slave_path()});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("esn: 0xDEADBEEF\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("firmware version (slot 1): VER1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("package key (slot 9): VER9\n"), std::string::npos) << r.out;
  // What failed is an error line on standard error; the facts stay on standard output.
  EXPECT_NE(r.err.find("velto: cannot read #550 NVItem, since Bad command\n"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("imei:"), std::string::npos);
}

TEST(VeltoInfo, JsonHasTheSameFacts) {
  PtyPair pty;
  ScriptedPeer peer(pty, Router);
  const ProcessResult r = Velto({"--json", "info", "--device", pty.slave_path()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto json = nlohmann::json::parse(r.out);
  EXPECT_EQ(json["kind"], "result");
  EXPECT_EQ(json["ok"], true);
  EXPECT_EQ(json["port"]["path"], pty.slave_path());
  EXPECT_EQ(json["esn"], "0xDEADBEEF");
  EXPECT_EQ(json["versions"].size(), 9u);
  EXPECT_EQ(json["versions"][8], "VER9");
  EXPECT_EQ(json["answered"], true);
  EXPECT_EQ(json["errors"].size(), 1u);
}

TEST(VeltoInfo, ExitStatusForSilenceAndUsage) {
  PtyPair pty;
  // A handler that returns no actions never replies, so the tool sees silence: exit status 2, with
  // "did not answer" only on standard error.
  ScriptedPeer peer(pty, [](const Bytes&) { return std::vector<PeerAction>{}; });
  const ProcessResult silent = Velto({"info", "--device", pty.slave_path()});
  EXPECT_EQ(silent.exit_status, 2);
  EXPECT_NE(silent.err.find("velto: the router did not answer"), std::string::npos) << silent.err;
  EXPECT_EQ(silent.out.find("did not answer"), std::string::npos) << silent.out;

  // No router on this machine, nothing at a named device: no router found.
  EXPECT_EQ(Velto({"info"}).exit_status, 69);
  EXPECT_EQ(Velto({"info", "--device", "/nonexistent/tty"}).exit_status, 69);
  // Naming both --port and --device is a usage error, as is an unknown command.
  EXPECT_EQ(Velto({"info", "--port", "1", "--device", "/dev/null"}).exit_status, 64);
  EXPECT_EQ(Velto({"frobnicate"}).exit_status, 64);
}

// velto --simulate info against a simulator started in each state.
class VeltoInfoSimulated : public ::testing::Test {
 protected:
  ProcessResult Info(const std::string& scenario, std::vector<std::string> args,
                     const std::string& scale = "0.05") {
    // Every call rewrites the same scenario.json, so the cases must run one after another.
    const std::string file = (dir_ / "scenario.json").string();
    std::ofstream(file) << scenario;
    args.insert(args.begin(), {"--simulate", "--sim-scenario", file});
    return Velto(args, scale);
  }
  TempFolder temp_{"velto-info"};
  std::filesystem::path dir_ = temp_.path();
};

TEST_F(VeltoInfoSimulated, ShowsTheStateInEachMode) {
  struct Case {
    const char* scenario;
    std::vector<std::string> args;
    int exit_status;
    std::vector<std::string> lines;
    // A router takes real time to leave USB: at test scale the request would time out first.
    const char* scale = "0.05";
  };
  // Each expected line is a substring looked for in standard output and standard error together.
  const Case cases[] = {
      {R"({"router": {}})",
       {"info"},
       0,
       {"mode: normal\n", "port: port 12 (/dev/",
        "version: :MW01.00.10.00;:WEBUI_01.00.10;:1.0.10;:MW9615_EUV01.00.10\n",
        "esn: 0x8A1B2C3D\n", "imei: 861234567890123\n",
        "firmware version (slot 1): MW01.00.10.00\n",
        "package key (slot 9): MW9615_EUV01.00.10\n"}},
      {R"({"router": {"start_mode": "boot_loader"}})",
       {"info"},
       0,
       {"mode: boot loader (DMSS)\n", "port: port 13 (/dev/", "version: :;:;:;:\n"}},
      {R"({"router": {"start_mode": "boot_loader", "boot_loader": "sahara", "sahara_mode": 0}})",
       {"info", "--loader", "sahara"},
       0,
       {"mode: boot loader (Sahara, image pending)\n", "port: port 13 (/dev/"}},
      {R"({"router": {"start_mode": "programmer"}})",
       {"info"},
       0,
       {"mode: flash programmer\n", "port: port 13 (/dev/", "version: :;:;:;:\n"}},
      {R"({"router": {}, "faults": [{"kind": "silence", "times": -1}]})",
       {"info"},
       2,
       {"mode: no router\n", "velto: the router did not answer on port 12 (/dev/"}},
      // The router leaves USB when asked for its ESN: the reason is the gone port, not silence.
      {R"({"router": {}, "faults": [{"kind": "reenumerate", "match": "01"}]})",
       {"info"},
       2,
       {"mode: normal\n", "firmware version (slot 1): MW01.00.10.00\n",
        "velto: Cannot Get the ESN Number of the Phone, Since the router has left USB (the port "
        "is gone)\n",
        "velto: the router left USB while it was being asked\n"},
       "1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scenario);
    const ProcessResult r = Info(c.scenario, c.args, c.scale);
    EXPECT_EQ(r.exit_status, c.exit_status) << r.out << r.err;
    // The facts on standard output, what failed on standard error.
    for (const auto& line : c.lines)
      EXPECT_NE((r.out + r.err).find(line), std::string::npos) << line << r.out << r.err;
    // Ports are shown by number with their /dev path, never by a Windows port name.
    EXPECT_EQ(r.out.find("COM"), std::string::npos) << r.out;
    // The first expected line names the mode; outside normal mode no ESN may be printed.
    if (c.lines.front() != "mode: normal\n") {
      EXPECT_EQ(r.out.find("esn:"), std::string::npos);
    }
  }
}

TEST_F(VeltoInfoSimulated, JsonIsOneObjectAndVerboseShowsEveryTrace) {
  const ProcessResult json =
      Info(R"({"router": {"start_mode": "boot_loader"}})", {"--json", "info"});
  ASSERT_EQ(json.exit_status, 0) << json.err;
  const auto object = nlohmann::json::parse(json.out);
  EXPECT_EQ(object["kind"], "result");
  EXPECT_EQ(object["exit_code"], 0);
  EXPECT_EQ(object["mode"], "boot loader (DMSS)");
  // In boot loader mode the router sits on port 13, where normal mode uses port 12.
  EXPECT_EQ(object["port"]["number"], 13);
  EXPECT_EQ(object["version_text"], ":;:;:;:");
  EXPECT_EQ(object["answered"], true);

  const ProcessResult verbose = Info(R"({"router": {}})", {"--verbose", "info"});
  ASSERT_EQ(verbose.exit_status, 0) << verbose.err;
  for (const char* trace : {"trace: CDownloadService::GetPhoneVersion Enter, port 12\n",
                            "trace: Probe: normal mode, the router gave its versions\n",
                            "trace: Probe: confirmed normal mode\n"}) {
    EXPECT_NE(verbose.err.find(trace), std::string::npos) << trace << verbose.err;
  }
  EXPECT_EQ(verbose.out.find("trace:"), std::string::npos);

  // With --json --verbose the traces come as JSON lines before the result.
  const ProcessResult both = Info(R"({"router": {}})", {"--json", "--verbose", "info"});
  ASSERT_EQ(both.exit_status, 0) << both.err;
  std::vector<nlohmann::json> lines;
  std::istringstream in(both.out);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  // At least the three traces checked above plus the result line, with the result last.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front()["kind"], "trace");
  EXPECT_EQ(lines.back()["kind"], "result");
  EXPECT_EQ(lines.back()["imei"], "861234567890123");
}

}  // namespace
}  // namespace velto::testing
