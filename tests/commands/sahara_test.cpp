#include <chrono>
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
    RouterLine line;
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
    RouterLine line;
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
    RouterLine line;
    line.pty().WriteMaster(packet);
    SaharaReadData request;
    EXPECT_FALSE(line.packet().SaharaNextRead(13, request));
  }
}

TEST(SaharaCommands, APacketIsTakenWholeWhateverPiecesItComesIn) {
  // A read request cut after its length field, the rest a moment later; then a packet whose
  // length field is wrong, taken once the line goes quiet (and refused by its parser).
  RouterLine line;
  const Bytes request = Words({3, 20, 13, 0x400, 0x200});
  std::thread rom([&] {
    line.pty().WriteMaster(Bytes(request.begin(), request.begin() + 8));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    line.pty().WriteMaster(Bytes(request.begin() + 8, request.end()));
  });
  SaharaReadData read;
  EXPECT_TRUE(line.packet().SaharaNextRead(13, read));
  rom.join();
  EXPECT_EQ(read.length, 0x200u);
  line.pty().WriteMaster(Words({3, 24, 13, 0, 16}));
  EXPECT_TRUE(line.packet().ReadRaw());
  EXPECT_EQ(line.packet().received().size(), 20u);
  EXPECT_FALSE(sahara::ParseReadData(line.packet().received()));
}

TEST(SaharaCommands, MoreThanAKilobyteIsRefused) {
  RouterLine line;
  line.pty().WriteMaster(Bytes(1100, 0x55));
  EXPECT_FALSE(line.packet().ReadRaw());
  EXPECT_EQ(line.packet().LastError(), link::kTextReplyTooLong);
}

TEST(SaharaCommands, SilentRomTimesOut) {
  RouterLine line;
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
