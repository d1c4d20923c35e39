#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "support/process.h"
#include "support/pty_peer.h"

namespace velto::testing {
namespace {

// A router that knows identity and versions and rejects everything else as a bad command.
std::vector<PeerAction> Router(const Bytes& request) {
  switch (request.empty() ? 0 : request[0]) {
    case 0x0C:
      return {{DiagFrame(Bytes(11, 0x0C))}};
    case 0x01:
      return {{DiagFrame({0x01, 0xEF, 0xBE, 0xAD, 0xDE})}};
    case 0x39: {
      Bytes reply = {0x39};
      for (int i = 1; i <= 9; ++i) {
        std::string text = "VER" + std::to_string(i);
        text.resize(31, '\0');
        reply.insert(reply.end(), text.begin(), text.end());
      }
      reply.insert(reply.end(), 21, 0);
      return {{DiagFrame(reply)}};
    }
    default:
      return {{DiagFrame({0x13, request[0]})}};
  }
}

ProcessResult Velto(std::vector<std::string> args) {
  args.insert(args.begin(), VELTO_BINARY);
  return RunProcess(args, {"VELTO_TIME_SCALE=0.05"});
}

TEST(VeltoInfo, PrintsFactsAndTheReasonOfWhatFailed) {
  PtyPair pty;
  ScriptedPeer peer(pty, Router);
  const ProcessResult r = Velto({"info", "--device", pty.slave_path()});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_NE(r.out.find("esn: 0xDEADBEEF\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("version 1: VER1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("version 9: VER9\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("error: cannot read #550 NVItem, since Bad command\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("imei:"), std::string::npos);
}

TEST(VeltoInfo, JsonHasTheSameFacts) {
  PtyPair pty;
  ScriptedPeer peer(pty, Router);
  const ProcessResult r = Velto({"--json", "info", "--device", pty.slave_path()});
  ASSERT_EQ(r.exit_status, 0) << r.err;
  const auto json = nlohmann::json::parse(r.out);
  EXPECT_EQ(json["esn"], "0xDEADBEEF");
  EXPECT_EQ(json["versions"].size(), 9u);
  EXPECT_EQ(json["versions"][8], "VER9");
  EXPECT_EQ(json["answered"], true);
  EXPECT_EQ(json["errors"].size(), 1u);
}

TEST(VeltoInfo, ExitStatusForSilenceAndUsage) {
  PtyPair pty;
  ScriptedPeer peer(pty, [](const Bytes&) { return std::vector<PeerAction>{}; });
  const ProcessResult silent = Velto({"info", "--device", pty.slave_path()});
  EXPECT_EQ(silent.exit_status, 2);
  EXPECT_NE(silent.out.find("did not answer"), std::string::npos) << silent.out;

  EXPECT_EQ(Velto({"info"}).exit_status, 64);
  EXPECT_EQ(Velto({"info", "--port", "1", "--device", "/dev/null"}).exit_status, 64);
  EXPECT_EQ(Velto({"frobnicate"}).exit_status, 64);
  EXPECT_EQ(Velto({"info", "--device", "/nonexistent/tty"}).exit_status, 2);
}

}  // namespace
}  // namespace velto::testing
