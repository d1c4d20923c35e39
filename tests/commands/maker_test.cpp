/*
 * Checks the CPacket commands sent as 0x4B requests, plus the NV item path used for some MAC
 * selectors. The tests cover the request each command sends, which replies it accepts, the
 * sentences it sets, and MAC text conversion in both directions. They also check polling of the
 * calibration item status and the fixed layouts of the batch and device block requests. Each test
 * scripts the router through RouterLine, with either a fixed reply or a handler.
 */
#include <functional>

#include "commands/maker_codec.h"
#include "support/router_line_fixture.h"

namespace velto::testing {
namespace {

// The reply to an NV item read or write: the request echoed with status 0.
Bytes NvEcho(const Bytes& request) {
  return DiagFrame(request);
}

TEST(MakerCommands, RequestsAndAcceptedReplies) {
  struct Case {
    const char* name;
    std::function<bool(CPacket&)> run;
    Bytes request;
    Bytes reply;
    bool ok;
  };
  std::string fallback;
  // The MAC selector picks the command: 0 sends 0xCE with a 0x06 byte before the six MAC bytes, 1
  // sends 0xFA 0x06, 2 sends 0xD3 with a trailing zero, and 3 sends 0xC8. Lower-case letters count
  // as zero, so "aB" packs to 0x0B and "2b" to 0x20.
  const Case cases[] = {
      {"special dl on",
       [](CPacket& p) { return p.SetSpecialDLMode(true); },
       {0x4B, 0xAA, 0x00, 0x00, 0x01},
       {0x4B, 0xAA, 0x00, 0x00, 0x00},
       true},
      {"special dl query refused",
       [](CPacket& p) { return p.QuerySpecialDLMode(); },
       {0x4B, 0xAA, 0x00, 0x00, 0x02},
       {0x4B, 0xAA, 0x00, 0x00, 0x01},
       false},
      {"autorun off",
       [](CPacket& p) { return p.AutoRunAction(false); },
       {0x4B, 0xA1, 0x00, 0x00, 0x00},
       {0x4B, 0xA1, 0x00, 0x00, 0x00},
       true},
      {"a5 state",
       [](CPacket& p) { return p.QueryA5State(); },
       {0x4B, 0xA5, 0x0F, 0x00},
       {0x4B, 0xA5, 0x0F, 0x00, 0x01},
       true},
      {"a5 state 0",
       [](CPacket& p) { return p.QueryA5State(); },
       {0x4B, 0xA5, 0x0F, 0x00},
       {0x4B, 0xA5, 0x0F, 0x00, 0x00},
       false},
      {"restore",
       [](CPacket& p) { return p.CalItemsRestore(); },
       {0x4B, 0xF0, 0x02, 0x00},
       {0x4B, 0xF0, 0x02, 0x00, 0x00},
       true},
      {"cal mode off",
       [](CPacket& p) { return p.CalModeOff(); },
       {0x4B, 0xD0, 0x00, 0x02},
       {0x4B, 0xD0, 0x00, 0x02, 0x00},
       true},
      {"cal mode on, foreign echo",
       [](CPacket& p) { return p.CalModeOn(); },
       {0x4B, 0xD0, 0x00, 0x03},
       {0x4B, 0xD0, 0x00, 0x02, 0x00},
       false},
      {"write mac 0",
       [&](CPacket& p) { return p.WriteMac(0, "001A2B3C4D5E", fallback); },
       {0x4B, 0xCE, 0x00, 0x00, 0x06, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
       {0x4B, 0xCE, 0x00, 0x00, 0x00},
       true},
      {"write mac 1",
       [&](CPacket& p) { return p.WriteMac(1, "001A2B3C4D5E", fallback); },
       {0x4B, 0xFA, 0x06, 0x00, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
       {0x4B, 0xFA, 0x06, 0x00, 0x00},
       true},
      {"write mac 2",
       [&](CPacket& p) { return p.WriteMac(2, "001A2B3C4D5E", fallback); },
       {0x4B, 0xD3, 0x01, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x00},
       {0x4B, 0xD3, 0x09, 0x09, 0, 0, 0, 0, 0, 0, 0x00},
       true},
      {"write mac 3, lower case",
       [&](CPacket& p) { return p.WriteMac(3, "00aB2b3C4D5E", fallback); },
       {0x4B, 0xC8, 0x02, 0x00, 0x00, 0x0B, 0x20, 0x3C, 0x4D, 0x5E},
       {0x4B, 0xC8, 0x02, 0x00, 0x01},
       false},
  };
  // Most rows need a last reply byte of 0, while the A5 state query needs 1. Cal mode on fails
  // because the echo carries 0x02 where 0x03 was sent. Only the first request is compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouterLine line;
    line.AnswerAlways(DiagFrame(c.reply));
    EXPECT_EQ(c.run(line.packet()), c.ok);
    ASSERT_FALSE(line.requests().empty());
    EXPECT_EQ(line.requests().front(), c.request);
  }
}

TEST(MakerCommands, AutoRunSentences) {
  struct Case {
    Bytes reply;
    std::string error;
  };
  // Status 1 is reported by its value. Status 7 or a missing status byte give the wrong-status
  // sentence, and 0x3D in place of 0xA1 gives the command-code sentence.
  const Case cases[] = {
      {{0x4B, 0xA1, 0x00, 0x00, 0x01}, "AutoRun Action fail, Since return status = 0x01!"},
      {{0x4B, 0xA1, 0x00, 0x00, 0x07}, "AutoRun Action fail, Since return wrong status value!"},
      {{0x4B, 0xA1, 0x00, 0x00}, "AutoRun Action fail, Since return wrong status value!"},
      {{0x4B, 0x3D, 0x00, 0x00, 0x00},
       "AutoRun Action fail, Since return cmd code is not 4B 3D 00 00!"},
  };
  for (const Case& c : cases) {
    RouterLine line;
    line.AnswerAlways(DiagFrame(c.reply));
    EXPECT_FALSE(line.packet().AutoRunAction(true));
    EXPECT_EQ(line.packet().LastError(), c.error);
  }
}

TEST(MakerCommands, ReadMacFromEachSource) {
  NvData item{};
  for (std::uint8_t i = 0; i < 6; ++i) item[i] = static_cast<std::uint8_t>(0x11 * (i + 1));
  // The item holds 0x11 through 0x66 in its first six bytes. The NV reply echoes the item number
  // low byte first, then the item, then two zero status bytes.
  const auto nv_reply = [&](std::uint16_t number) {
    Bytes r = {0x26, static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8)};
    r.insert(r.end(), item.begin(), item.end());
    r.insert(r.end(), {0, 0});
    return DiagFrame(r);
  };
  struct Case {
    std::uint32_t selector;
    Bytes reply;
    bool ok;
    std::string mac;
  };
  // MAC bytes are printed as upper-case hex. Item 447 stores the MAC last byte first, so 11 22 33
  // 44 55 66 reads as "665544332211", while item 4678 keeps the order. Each failure leaves mac
  // empty rather than "stale".
  const Case cases[] = {
      {3, DiagFrame({0x4B, 0xC8, 0x01, 0x00, 0x00, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}), true,
       "001A2B3C4D5E"},
      {0, DiagFrame({0x4B, 0xCF, 0x00, 0x01, 0x00, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5}), true,
       "A0B1C2D3E4F5"},
      {2, DiagFrame({0x4B, 0xD3, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00}), true,
       "010203040506"},
      {1, DiagFrame({0x4B, 0xFA, 0x05, 0x00, 0x00, 0x01, 0x02}), false, ""},  // cut short
      {1, DiagFrame({0x4B, 0xFA, 0x05, 0x00, 0x03, 1, 2, 3, 4, 5, 6}), false, ""},
      {447, nv_reply(447), true, "665544332211"},
      {4678, nv_reply(4678), true, "112233445566"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selector);
    RouterLine line;
    line.AnswerAlways(c.reply);
    std::string mac = "stale";
    EXPECT_EQ(line.packet().ReadMac(c.selector, mac), c.ok);
    EXPECT_EQ(mac, c.mac);
  }
}

TEST(MakerCommands, WriteMacToNvItems) {
  struct Case {
    std::uint32_t selector;
    std::string fallback;
    Bytes nv_data;  // the item's first bytes as written
  };
  const Case cases[] = {
      {447, "", {0x5E, 0x4D, 0x3C, 0x2B, 0x1A, 0x00}},
      {4678, "", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
      {4678, "FFFFFFFFFFFF", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},  // after "Bad command"
  };
  for (const Case& c : cases) {
    RouterLine line;
    // 0x4B requests are answered with 0x13 ahead of the echoed request, so WriteMac goes on to the
    // NV item write, whose echo counts as success.
    line.Answer([](const Bytes& request) {
      if (request[0] == 0x4B)
        return std::vector<PeerAction>{{DiagFrame(Concat({{0x13}, request}))}};
      return std::vector<PeerAction>{{NvEcho(request)}};
    });
    std::string fallback = c.fallback;
    EXPECT_TRUE(line.packet().WriteMac(c.selector, "001A2B3C4D5E", fallback));
    EXPECT_TRUE(fallback.empty());
    const Bytes nv = line.requests().back();
    // The NV write is the last request, 133 bytes: 0x27, the item number low byte first, and the
    // MAC from offset 3. Byte 9 follows the six MAC bytes and is zero. Every row, including the
    // one preset to "FFFFFFFFFFFF", ends with fallback empty.
    ASSERT_EQ(nv.size(), 133u);
    EXPECT_EQ(nv[0], 0x27);
    EXPECT_EQ(nv[1] | nv[2] << 8, static_cast<int>(c.selector));
    EXPECT_EQ(Bytes(nv.begin() + 3, nv.begin() + 9), c.nv_data);
    EXPECT_EQ(nv[9], 0);
  }
}

TEST(MakerCommands, CalItemsStatusPollsWhileBusy) {
  RouterLine line;
  int polls = 0;
  // Status 5 keeps the poll going. The third reply carries status 3 and the little-endian words 12
  // and 0x00070005, which end polling as a failure and fill the record.
  line.Answer([&polls](const Bytes&) {
    const Bytes busy = {0x4B, 0xF0, 0x01, 0x00, 0x00, 0x05};
    const Bytes failed = Concat({{0x4B, 0xF0, 0x01, 0x00, 0x00, 0x03}, Le32(12), Le32(0x00070005)});
    return std::vector<PeerAction>{{DiagFrame(++polls < 3 ? busy : failed)}};
  });
  CalItemsStatusRecord record;
  EXPECT_FALSE(line.packet().CalItemsStatus(record));
  EXPECT_EQ(line.requests().size(), 3u);
  EXPECT_EQ(record.status, 3);
  EXPECT_EQ(record.value1, 12u);
  EXPECT_EQ(record.value2, 0x00070005u);
}

TEST(MakerCommands, RouterBusyForeverDoesNotHangTheTool) {
  // The 0.002 clock scale lets the busy limit pass quickly, so a router stuck at status 5 ends in
  // the "stayed busy" sentence with that status kept.
  RouterLine line{platform::Clock(0.002)};
  line.AnswerAlways(DiagFrame({0x4B, 0xF0, 0x01, 0x00, 0x00, 0x05}));
  CalItemsStatusRecord record;
  EXPECT_FALSE(line.packet().CalItemsStatus(record));
  EXPECT_EQ(line.packet().LastError(),
            "Cannot get value from the mobile, Since the Phone stayed busy");
  EXPECT_EQ(record.status, 5);
}

TEST(MakerCommands, CalItemsStartCarriesTheBatch) {
  RouterLine line;
  line.AnswerAlways(DiagFrame({0x4B, 0xF0, 0x00, 0x00, 0x00}));
  CalItemsBatch batch;
  batch.fill(kCalItemsEmptySlot);
  batch[0] = 550;
  batch[1] = 0x01020304;
  EXPECT_TRUE(line.packet().CalItemsStart(true, 2, batch));
  const Bytes request = line.requests().front();
  // The request is 4 header bytes, flag 1 for true, count 2 as two little-endian bytes, then 350
  // bytes of slots. 550 is 0x226, sent as 26 02 00 00, and 0x01020304 as 04 03 02 01. Byte 15
  // opens the third slot, which holds kCalItemsEmptySlot.
  ASSERT_EQ(request.size(), 4u + 1 + 2 + 350);
  EXPECT_EQ(Bytes(request.begin(), request.begin() + 15),
            (Bytes{0x4B, 0xF0, 0x00, 0x00, 0x01, 0x02, 0x00, 0x26, 0x02, 0x00, 0x00, 0x04, 0x03,
                   0x02, 0x01}));
  EXPECT_EQ(request[15], 0xFF);
}

TEST(MakerCommands, DeviceBlockMustHaveTheLengthAskedFor) {
  const Bytes table = {1, 2, 3, 4};
  struct Case {
    const char* name;
    Bytes reply;
    bool ok;
  };
  // Status sits at byte 4 and must be 0. The length is at byte 6, low byte first, and must equal
  // the 4 asked for and fit in the bytes that follow.
  const Case cases[] = {
      {"exact", Concat({{0x4B, 0xC9, 0x0F, 0x00, 0x00, 0x00, 0x04, 0x00}, table}), true},
      {"other length", Concat({{0x4B, 0xC9, 0x0F, 0x00, 0x00, 0x00, 0x03, 0x00}, table}), false},
      {"claims more than came", {0x4B, 0xC9, 0x0F, 0x00, 0x00, 0x00, 0x04, 0x00, 1, 2}, false},
      {"status", Concat({{0x4B, 0xC9, 0x0F, 0x00, 0x01, 0x00, 0x04, 0x00}, table}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouterLine line;
    line.AnswerAlways(DiagFrame(c.reply));
    std::array<std::uint8_t, 4> data{};
    EXPECT_EQ(line.packet().ReadDeviceBlock(data, 4), c.ok);
    if (c.ok) {
      EXPECT_EQ(Bytes(data.begin(), data.end()), table);
    }
  }
  RouterLine line;
  line.AnswerAlways(DiagFrame(Concat({{0x4B, 0xC9, 0x0F, 0x00, 0x00, 0x00, 0x04, 0x00}, table})));
  // A 2-byte buffer cannot hold the 4 bytes asked for, so the call fails without sending a
  // request.
  std::array<std::uint8_t, 2> small{};
  EXPECT_FALSE(line.packet().ReadDeviceBlock(small, 4));
  EXPECT_TRUE(line.requests().empty());
}

}  // namespace
}  // namespace velto::testing
