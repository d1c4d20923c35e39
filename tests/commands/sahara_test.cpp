#include <thread>

#include "commands/sahara_codec.h"
#include "link/status_texts.h"
#include "support/router_line_fixture.h"

namespace velto::testing {
namespace {

Bytes Words(std::initializer_list<std::uint32_t> words) {
  Bytes out;
  for (const std::uint32_t w : words) {
    const Bytes le = Le32(w);
    out.insert(out.end(), le.begin(), le.end());
  }
  return out;
}

TEST(SaharaCommands, HelloResponseIsTheFortyEightByteLayout) {
  RouterLine line;
  ASSERT_TRUE(line.packet().SaharaHelloResponse());
  EXPECT_EQ(line.ReadMaster(48), Words({2, 48, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(SaharaCommands, DoneNeedsADoneResponseOfTwelveBytes) {
  struct Case {
    const char* name;
    Bytes response;
    bool ok;
  };
  const Case cases[] = {
      {"done response", Words({6, 12, 0}), true},
      {"wrong length field", Words({6, 16, 0, 0}), false},
      {"wrong command", Words({4, 12, 0}), false},
      {"claims more than arrived", Words({6, 12}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No answer stays no answer on a loaded machine: a refusal needs no real deadline.
    RouterLine line{platform::Clock(c.ok ? 1.0 : kTestTimeScale)};
    std::thread rom([&] {
      if (line.ReadMaster(8) == Words({5, 8})) line.pty().WriteMaster(c.response);
    });
    EXPECT_EQ(line.packet().SaharaDone(), c.ok);
    rom.join();
  }
}

TEST(SaharaCommands, EndOfImageMustNameTheImageWithSuccess) {
  struct Case {
    const char* name;
    Bytes packet;
    bool ok;
  };
  const Case cases[] = {
      {"success", Words({4, 16, 13, 0}), true},
      {"other image", Words({4, 16, 7, 0}), false},
      {"failed status", Words({4, 16, 13, 1}), false},
      {"cut short", Words({4, 16, 13}), false},
      {"read request instead", Words({3, 20, 13, 0, 1024}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouterLine line{platform::Clock(c.ok ? 1.0 : kTestTimeScale)};
    line.pty().WriteMaster(c.packet);
    EXPECT_EQ(line.packet().SaharaCheckEndOfImage(13), c.ok);
  }
}

TEST(SaharaCommands, ReadRequestsAreCheckedBeforeUse) {
  {
    RouterLine line;
    line.pty().WriteMaster(Words({3, 20, 13, 0x400, 0x200}));
    SaharaReadData request;
    ASSERT_TRUE(line.packet().SaharaNextRead(13, request));
    EXPECT_EQ(request.offset, 0x400u);
    EXPECT_EQ(request.length, 0x200u);
  }
  const Bytes refused[] = {Words({3, 20, 7, 0, 16}), Words({3, 24, 13, 0, 16, 0}),
                           Words({3, 20, 13, 0})};
  for (const Bytes& packet : refused) {
    RouterLine line{platform::Clock(kTestTimeScale)};
    line.pty().WriteMaster(packet);
    SaharaReadData request;
    EXPECT_FALSE(line.packet().SaharaNextRead(13, request));
  }
}

// A packet is whole when its length field is met (pieces with pauses between them are in the
// table of gapped replies). One whose length field no packet can have ends when the line goes
// quiet; one longer than what came is waited for up to the bound and then handed over as it is.
// Their parser refuses them all.
TEST(SaharaCommands, APacketWhoseLengthIsNotMetIsHandedOverAsItCame) {
  for (const std::uint32_t length : {4u, 0x10000u, 24u}) {
    SCOPED_TRACE(length);
    RouterLine line{platform::Clock(kTestTimeScale)};
    const Bytes packet = Words({3, length, 13, 0, 16});
    line.pty().WriteMaster(packet);
    ASSERT_TRUE(line.pty().WaitSlaveQueued(packet.size()));
    EXPECT_TRUE(line.packet().ReadRaw());
    const auto received = line.packet().received();
    EXPECT_EQ(Bytes(received.begin(), received.end()), packet);
    EXPECT_FALSE(sahara::ParseReadData(line.packet().received()));
  }
}

TEST(SaharaCodec, PacketProgress) {
  using sahara::PacketProgress;
  struct Case {
    Bytes bytes;
    PacketProgress progress;
  };
  const Case cases[] = {
      {{}, PacketProgress::kOwed},
      {Words({3}), PacketProgress::kOwed},          // the header is not all there
      {Words({3, 20, 13}), PacketProgress::kOwed},  // its length is not yet met
      {Words({6, 12, 0}), PacketProgress::kWhole},
      {Words({3, 4, 13}), PacketProgress::kUnsure},  // shorter than a header
      {Words({3, 2000}), PacketProgress::kUnsure},   // longer than any packet
      {Words({6, 8, 0}), PacketProgress::kUnsure},   // the bytes already run past it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sahara::PacketProgressOf(c.bytes, 1024), c.progress) << c.bytes.size();
  }
}

TEST(SaharaCommands, MoreThanAKilobyteIsRefused) {
  RouterLine line;
  line.pty().WriteMaster(Bytes(1100, 0x55));
  EXPECT_FALSE(line.packet().ReadRaw());
  EXPECT_EQ(line.packet().LastError(), link::kTextReplyTooLong);
}

TEST(SaharaCommands, SilentRomTimesOut) {
  RouterLine line{platform::Clock(kTestTimeScale)};
  EXPECT_FALSE(line.packet().ReadRaw());
  EXPECT_EQ(line.packet().LastError(), "Port Cannot Receive Desired Data from the Phone");
}

TEST(SaharaCodec, HelloFromTheRom) {
  const auto hello = sahara::ParseHello(Words({1, 48, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->version, 2u);
  EXPECT_EQ(hello->mode, 0u);
  EXPECT_FALSE(sahara::ParseHello(Words({1, 48, 2})));
}

TEST(SaharaCodec, ReadSpansStayInsideTheImage) {
  struct Case {
    std::uint32_t offset, length;
    std::uint64_t size, sent;
    std::optional<std::size_t> span;
  };
  const Case cases[] = {
      {0, 100, 1000, 0, 100},
      {1000, 0, 1000, 1000, 0},  // offset at the end is fine
      {1001, 1, 1000, 999, std::nullopt},
      {0, 0xFFFFFFFF, 1000, 0, std::nullopt},
      {500, 600, 1000, 500, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sahara::ReadDataSpan({13, c.offset, c.length}, c.size, c.sent), c.span);
  }
}

}  // namespace
}  // namespace velto::testing
