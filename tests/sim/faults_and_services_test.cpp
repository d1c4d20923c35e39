// Fault injection on the DIAG line, EFS2 and the board-side backup, the web interface, and the
// tool's own CPacket against the simulator.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "commands/packet.h"
#include "platform/clock.h"
#include "platform/devdir/device_dir.h"
#include "sim_host.h"

namespace velto::sim::testing {
namespace {

// Holds a started simulator for one test and records whether Start succeeded; the error text is
// dropped.
struct Running {
  explicit Running(SimConfig cfg) : router(std::move(cfg), dir.path()) {
    std::string error;
    started = router.Start(error);
  }
  // dir is declared before router so it is built first, and dir.path() is valid when router's
  // constructor reads it.
  TempDir dir;
  Router router;
  bool started = false;
};

TEST(SimFaults, EachFaultKindShowsOnTheLine) {
  SimConfig cfg;
  auto fault = [](Fault::Kind k, Bytes match) {
    Fault f;
    f.kind = k;
    f.match = std::move(match);
    return f;
  };
  // Faults are keyed on the request's first byte; both the silence fault and the gap fault match
  // 0x01, so the order of requests below matters.
  Fault gap = fault(Fault::Kind::kGap, {0x01});
  gap.gap_ms = 30;
  cfg.faults = {fault(Fault::Kind::kSilence, {0x01}), fault(Fault::Kind::kBadCrc, {0x0C}),
                fault(Fault::Kind::kNak, {0x39}), fault(Fault::Kind::kTrickle, {0x41}), gap};
  Running sim(cfg);
  ASSERT_TRUE(sim.started);
  auto host = Connect(sim.router, Mode::kNormal);
  ASSERT_TRUE(host);

  // The first 0x01 meets the silence fault and gets no reply; the next one meets the gap fault.
  EXPECT_TRUE(host->Ask({0x01}, false, 300).empty());  // silence, once
  const auto gapped = std::chrono::steady_clock::now();
  // Five bytes is the 0x01 command byte followed by the four ESN bytes.
  EXPECT_EQ(host->Ask({0x01}, false).size(), 5u);  // then the ESN, in two pieces
  EXPECT_GE(std::chrono::steady_clock::now() - gapped, std::chrono::milliseconds(30));
  host->Send({0x0C}, false);
  auto bad = host->Frames(1);
  ASSERT_EQ(bad.size(), 1u);
  // The second member of each frame pair tells whether its CRC checked out.
  EXPECT_FALSE(bad[0].second);                               // wrong CRC
  EXPECT_EQ(host->Ask({0x39}, false), (Bytes{0x13, 0x39}));  // error reply echoing the request
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(host->Ask({0x41, '0', '0', '0', '0', '0', '0'}, false), (Bytes{0x41, 0x01}));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5));  // trickled
  // Malformed and unknown requests get the firmware's error replies.
  EXPECT_EQ(host->Ask({0x01, 0x00}, false).at(0), 0x15);
  EXPECT_EQ(host->Ask({0x77}, false), (Bytes{0x13, 0x77}));
  // A bad CRC from the host is a recorded violation, not a crash.
  host->SendRaw({0x01, 0x00, 0x00, 0x7E});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Violations are recorded on the simulator's side, so the test polls for up to 30 s instead of
  // reading once.
  while (sim.router.Violations().empty() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(sim.router.Violations().empty());
  EXPECT_NE(sim.router.Violations()[0].find("bad CRC"), std::string::npos);
}

TEST(SimServices, EfsItemsAndBoardBackupWithBusyPhase) {
  SimConfig cfg;
  Fault busy;
  busy.kind = Fault::Kind::kBusyBackup;
  // Code 2 makes the backup status report busy for the first two polls below.
  busy.code = 2;
  cfg.faults.push_back(busy);
  cfg.inactive_nv = {1031};
  Running sim(cfg);
  ASSERT_TRUE(sim.started);
  auto host = Connect(sim.router, Mode::kNormal);
  ASSERT_TRUE(host);

  const std::string path = "nv/item_files/rfnv/00020207";
  // The two bytes after the Le32 fields come back unchanged in the reply (01 00 here, 02 00 in the
  // get), which ties each reply to its request.
  Bytes put = Cat({{0x4B, 0x13, 0x26, 0x00}, Le32(3), Le32(0x40), {0x01, 0x00}, {9, 8, 7}});
  put.insert(put.end(), path.begin(), path.end());
  put.push_back(0);
  EXPECT_EQ(host->Ask(put, false), Cat({{0x4B, 0x13, 0x26, 0x00, 0x01, 0x00}, Le32(0)}));
  Bytes get = Cat({{0x4B, 0x13, 0x27, 0x00}, Le32(4096), Le32(28), {0x02, 0x00}});
  get.insert(get.end(), path.begin(), path.end());
  get.push_back(0);
  EXPECT_EQ(host->Ask(get, false),
            Cat({{0x4B, 0x13, 0x27, 0x00}, Le32(3), Le32(0), {0x02, 0x00, 9, 8, 7}}));

  Bytes nv_read(133, 0);
  nv_read[0] = 0x26;
  // The item number is little-endian: 1031 is 0x0407, giving the bytes 07 then 04.
  nv_read[1] = 1031 & 0xFF;
  nv_read[2] = 1031 >> 8;
  const Bytes inactive = host->Ask(nv_read, false);
  ASSERT_EQ(inactive.size(), 133u);
  // Byte 131 of the 133-byte reply holds the status, which is 5 for an item listed in inactive_nv.
  EXPECT_EQ(inactive[131], 5);

  Bytes batch = Cat({{0x4B, 0xF0, 0x00, 0x00, 0x00, 0x02, 0x00}, Le32(550), Le32(20207)});
  // The batch is padded to 357 bytes with 0xFF after the two Le32 item numbers, 550 and 20207.
  batch.resize(7 + 350, 0xFF);
  EXPECT_EQ(host->Ask(batch, false), (Bytes{0x4B, 0xF0, 0x00, 0x00, 0x00}));
  for (int i = 0; i < 2; ++i) {
    // Byte 5 of each status reply is 5 while busy, twice for code 2, and then 0 once the backup is
    // done.
    EXPECT_EQ(host->Ask({0x4B, 0xF0, 0x01, 0x00}, false).at(5), 5);  // busy
  }
  EXPECT_EQ(host->Ask({0x4B, 0xF0, 0x01, 0x00}, false).at(5), 0);
  EXPECT_EQ(sim.router.Dump()["board_backup"]["efs_items"], 1);
}

TEST(SimServices, WebInterfaceAnswersTheVersionQueryOnLoopback) {
  SimConfig cfg;
  cfg.web_body = "code:abc123;build7;x;y;z;123456789012345;w";
  Running sim(cfg);
  ASSERT_TRUE(sim.started);
  const auto gw = platform::devdir::Gateway(sim.dir.path());
  ASSERT_TRUE(gw);
  ASSERT_EQ(gw->rfind("127.0.0.1:", 0), 0u);
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(std::stoi(gw->substr(10))));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string body = "goformId=ONLINE_UPGRADE_TOOL&command=get_current_version";
  const std::string req =
      "POST /goform/goform_process HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nHost: 127.0.0.1\r\n\r\n" + body;
  ASSERT_EQ(::send(s, req.data(), req.size(), 0), static_cast<ssize_t>(req.size()));
  std::string reply;
  char buf[512];
  // The request is HTTP/1.0, so the server ends the reply by closing the connection; the loop
  // reads until recv returns 0 or an error.
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;)
    reply.append(buf, static_cast<std::size_t>(n));
  ::close(s);
  EXPECT_EQ(reply.rfind("HTTP/1.0 200", 0), 0u);
  // The body after the blank line must match the configured web body exactly.
  EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), *cfg.web_body);
}

TEST(SimEndToEnd, ToolPacketReadsEsnAndImeiThroughTheDeviceDirectory) {
  Running sim(SimConfig{});
  ASSERT_TRUE(sim.started);
  ASSERT_TRUE(sim.router.WaitForMode(Mode::kNormal, 5000));
  const int port = platform::devdir::FindDiagOrDownloadPort(sim.dir.path());
  // With the default config, the diagnostic port appears in the device directory as number 12.
  EXPECT_EQ(port, 12);
  auto ports = platform::devdir::MakeDeviceDirSerialPorts(sim.dir.path());
  const platform::Clock clock = platform::Clock::FromEnvironment();
  CPacket packet(*ports, clock);
  ASSERT_TRUE(packet.OpenPort(port));
  std::uint32_t esn = 0;
  EXPECT_TRUE(packet.GetEsn(esn));
  EXPECT_EQ(esn, SimConfig{}.esn);
  std::string imei;
  EXPECT_TRUE(packet.ReadImei(imei));
  EXPECT_EQ(imei, SimConfig{}.imei);
}

// A router that drops off USB in the middle of a command comes back on a new line under the same
// port number: the tool's old handle reports the router gone, and a reopened port works.
TEST(SimFaults, ReenumerationLeavesTheOldHandleDead) {
  SimConfig cfg;
  Fault drop;
  drop.kind = Fault::Kind::kReenumerate;
  drop.match = {0x01};
  cfg.faults = {drop};
  Running sim(cfg);
  ASSERT_TRUE(sim.started);
  ASSERT_TRUE(sim.router.WaitForMode(Mode::kNormal, 5000));
  // The pair is the port's name and its line; re-enumeration should change only the line.
  const auto [name_before, line_before] = sim.router.CurrentPort();

  auto ports = platform::devdir::MakeDeviceDirSerialPorts(sim.dir.path());
  const platform::Clock clock(1.0);
  CPacket packet(*ports, clock);
  const int port = platform::devdir::FindDiagOrDownloadPort(sim.dir.path());
  ASSERT_TRUE(packet.OpenPort(port));
  std::uint32_t esn = 0;
  // The fault is keyed on 0x01, the ESN request, so this first request makes the router leave USB
  // and no answer comes.
  EXPECT_FALSE(packet.GetEsn(esn));  // no answer: the router is leaving

  std::pair<std::string, std::string> after;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    after = sim.router.CurrentPort();
    // The loop waits until the router is back on a non-empty line that differs from the old one,
    // or until 30 s pass.
    if (!after.second.empty() && after.second != line_before) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto& [name_after, line_after] = after;
  EXPECT_EQ(name_after, name_before);
  EXPECT_NE(line_after, line_before);
  // The same port number finds the new line, which is why the old handle must not quietly keep
  // working.
  EXPECT_EQ(platform::devdir::FindDiagOrDownloadPort(sim.dir.path()), port);

  // The old handle is dead although a port of the same number is back.
  EXPECT_FALSE(packet.GetEsn(esn));
  // The failure is reported as the device gone, and the ESN error message names that cause.
  EXPECT_TRUE(packet.DeviceGone());
  EXPECT_EQ(packet.LastError(),
            "Cannot Get the ESN Number of the Phone, Since the router has left USB (the port is "
            "gone)");
  packet.ClosePort();
  // Closing and reopening the same number binds the handle to the new line, and the ESN read
  // succeeds again.
  ASSERT_TRUE(packet.OpenPort(port));
  EXPECT_TRUE(packet.GetEsn(esn)) << packet.LastError();
  EXPECT_FALSE(packet.DeviceGone());
}

}  // namespace
}  // namespace velto::sim::testing
