/*
 * Runs a packet's diag commands against a scripted router on the fixture's line. It checks both
 * the request bytes sent and the sentence left in LastError. Handlers given to Answer build each
 * reply from the request, so a test can echo, alter or withhold it, and requests() records what
 * the router heard, in order. The tests cover NV reads and writes, the IMEI, the ESN, software
 * versions and the simple commands, including against a silent router.
 */
#include <gtest/gtest.h>

#include <string>

#include "commands/packet.h"
#include "support/router_line_fixture.h"
#include "version_reply.h"

namespace velto::testing {
namespace {

class DiagCommands : public RouterLineTest {
 protected:
  // Echoes the request's command and item bytes, zero-pads the data to 128 bytes, appends the
  // status little-endian and frames the result.
  static Bytes NvReply(const Bytes& request, std::uint16_t status, const Bytes& data = {}) {
    Bytes reply(request.begin(), request.begin() + 3);
    Bytes item(kNvDataSize, 0);
    std::copy(data.begin(), data.end(), item.begin());
    reply.insert(reply.end(), item.begin(), item.end());
    reply.push_back(static_cast<std::uint8_t>(status & 0xFF));
    reply.push_back(static_cast<std::uint8_t>(status >> 8));
    return DiagFrame(reply);
  }
};

TEST_F(DiagCommands, NvStatusTextsInTheSentences) {
  struct Case {
    std::uint16_t status;
    const char* read_sentence;
    const char* write_sentence;
  };
  // Status 42 has no text, so both sentences end right after "since " / "Since ".
  const Case cases[] = {
      {5, "cannot read #71 NV Item, since Variable was not active",
       "Cannot Write #71 NVItem, Since Variable was not active"},
      {10, "cannot read #71 NV Item, since address is not a valid allocation ",
       "Cannot Write #71 NVItem, Since address is not a valid allocation "},
      {42, "cannot read #71 NV Item, since ", "Cannot Write #71 NVItem, Since "},
  };
  // Captured by reference, so each pass of the loop changes the status the router reports without
  // a new handler.
  std::uint16_t answer = 0;
  Answer([&answer](const Bytes& request) {
    return std::vector<PeerAction>{{NvReply(request, answer, {1, 2, 3})}};
  });
  for (const Case& c : cases) {
    answer = c.status;
    NvData data{};
    data.fill(0x55);
    std::uint16_t status = 0;
    EXPECT_FALSE(packet_.ReadNvItem(71, data, status));
    EXPECT_EQ(status, c.status);
    // A failed read leaves the buffer zeroed, holding neither the 0x55 fill nor the 1, 2, 3 the
    // reply carried.
    EXPECT_EQ(data, NvData{});
    EXPECT_EQ(packet_.LastError(), c.read_sentence);
    EXPECT_FALSE(packet_.WriteNvItem(71, data, status));
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(packet_.LastError(), c.write_sentence);
  }
}

TEST_F(DiagCommands, ReadsImeiAndNvData) {
  Answer([](const Bytes& request) {
    return std::vector<PeerAction>{
        {NvReply(request, 0, {0x08, 0x3A, 0x21, 0x43, 0x65, 0x87, 0x09, 0x21, 0x43})}};
  });
  std::string imei;
  ASSERT_TRUE(packet_.ReadImei(imei));
  EXPECT_EQ(imei, "312345678901234");
  const Bytes request = requests().at(0);
  ASSERT_EQ(request.size(), 133u);
  // The item number sits little-endian in request bytes 1 and 2.
  EXPECT_EQ(request[1] | request[2] << 8, 550);
}

TEST_F(DiagCommands, NvReplyForAnotherItemIsAskedAgainNeverTaken) {
  // The first answer is the late reply to an earlier read of item 4810.
  int answered = 0;
  Answer([&answered](const Bytes& request) {
    Bytes reply = NvReply(request, 0, {0xAA});
    if (answered++ == 0) {
      Bytes stale = request;
      // 0xCA, 0x12 is 0x12CA little-endian, which is item 4810.
      stale[1] = 0xCA, stale[2] = 0x12;  // 4810
      reply = NvReply(stale, 0, {0xEE});
    }
    return std::vector<PeerAction>{{reply}};
  });
  NvData data{};
  std::uint16_t status = 0;
  ASSERT_TRUE(packet_.ReadNvItem(8016, data, status)) << packet_.LastError();
  EXPECT_EQ(data[0], 0xAA);
  // The reply naming item 4810 is dropped and the item is asked again, so two requests reach the
  // router and the data comes from the second answer.
  EXPECT_EQ(requests().size(), 2u);

  // A line that only ever names another item gives no data at all.
  Answer([](const Bytes& request) {
    Bytes stale = request;
    stale[1] = 0xCA, stale[2] = 0x12;
    return std::vector<PeerAction>{{NvReply(stale, 0, {0xEE})}};
  });
  EXPECT_FALSE(packet_.ReadNvItem(8016, data, status));
  EXPECT_EQ(data, NvData{});
  EXPECT_EQ(packet_.LastError(), "cannot read #8016 NVItem, since the replies named another item");
}

TEST_F(DiagCommands, EsnFromReply) {
  // The reply is the command byte followed by the ESN little-endian: 78 56 34 12 gives 0x12345678.
  AnswerAlways(DiagFrame({0x01, 0x78, 0x56, 0x34, 0x12}));
  std::uint32_t esn = 0;
  ASSERT_TRUE(packet_.GetEsn(esn));
  EXPECT_EQ(esn, 0x12345678u);
}

TEST_F(DiagCommands, SilentRouter) {
  // Shortens the deadlines so each unanswered request times out quickly.
  line_.ShrinkDeadlines();
  Silent();
  std::uint32_t esn = 0;
  EXPECT_FALSE(packet_.GetEsn(esn));
  // A failed ESN read leaves 0xFFFFFFFF in place of the caller's 0.
  EXPECT_EQ(esn, 0xFFFFFFFFu);
  EXPECT_EQ(packet_.LastError(),
            "Cannot Get the ESN Number of the Phone, Since Port Cannot Receive Desired Data from "
            "the Phone");
  SoftwareVersions versions;
  versions[0] = "stale";
  EXPECT_FALSE(packet_.GetSoftwareVersions(versions));
  // The stale text in slot 0 is cleared even though the read failed.
  EXPECT_EQ(versions, SoftwareVersions{});
  EXPECT_TRUE(
      packet_.LastError().starts_with("Cannot get 9 software version from the mobile, Since"));
  EXPECT_FALSE(packet_.GetDiagStatus());
  EXPECT_EQ(requests().size(), 5u);  // ESN, versions, and three status calls
}

// A short version reply after a long one leaves the slots it does not fill empty.
TEST_F(DiagCommands, VersionSlotsOfAnEarlierReplyDoNotLeak) {
  int calls = 0;
  Answer([&calls](const Bytes&) {
    // The first call is answered with nine texts and every later call with four.
    return std::vector<PeerAction>{{DiagFrame(VersionReply(++calls == 1 ? 9 : 4, 30, true))}};
  });
  SoftwareVersions versions;
  ASSERT_TRUE(packet_.GetSoftwareVersions(versions));
  EXPECT_EQ(versions[8], Expected(9, 30));
  ASSERT_TRUE(packet_.GetSoftwareVersions(versions));
  EXPECT_EQ(versions[3], Expected(4, 30));
  EXPECT_EQ(versions[4], "");
  EXPECT_EQ(versions[8], "");
}

TEST_F(DiagCommands, RequestBytesOfTheSimpleCommands) {
  Answer([](const Bytes& request) { return std::vector<PeerAction>{{DiagFrame(request)}}; });
  // Setting the code sends nothing: the single 0x41 request below comes from SendSpc and carries
  // "123456", so the refused "12345a" leaves the stored code unchanged.
  ASSERT_TRUE(packet_.SetServiceProgrammingCode("123456"));
  EXPECT_FALSE(packet_.SetServiceProgrammingCode("12345a"));
  EXPECT_TRUE(packet_.PutPhoneOffline());
  EXPECT_TRUE(packet_.ResetPhone());
  EXPECT_TRUE(packet_.SwitchToDownloader());
  EXPECT_TRUE(packet_.SendSpc());
  EXPECT_FALSE(packet_.QueryModemState());  // the echo has no status byte 4
  EXPECT_TRUE(packet_.GetDiagStatus());
  // The requests arrive in call order: offline, reset, switch to downloader, SPC, modem state,
  // then diag status.
  const std::vector<Bytes> want = {{0x29, 0x01, 0x00},
                                   {0x29, 0x02, 0x00},
                                   {0x3A},
                                   {0x41, '1', '2', '3', '4', '5', '6'},
                                   {0x4B, 0x04, 0x0E, 0x00},
                                   {0x0C}};
  EXPECT_EQ(requests(), want);
}

TEST_F(DiagCommands, SpcAnswerIsEnoughAndModemStateReadsByte4) {
  Answer([](const Bytes& request) {
    // SPC gets status byte 0. The modem-state reply, unlike an echo of the request, has a byte 4
    // for QueryModemState to read.
    if (request[0] == 0x41) return std::vector<PeerAction>{{DiagFrame({0x41, 0x00})}};
    return std::vector<PeerAction>{{DiagFrame({0x4B, 0x04, 0x0E, 0x00, 0x00})}};
  });
  EXPECT_TRUE(packet_.SendSpc());  // status 0 means rejected, but an answer is all it takes
  EXPECT_TRUE(packet_.QueryModemState());
}

}  // namespace
}  // namespace velto::testing
