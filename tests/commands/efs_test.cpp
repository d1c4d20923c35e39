/*
 * Checks the EFS file calls of CPacket against a scripted router. The tests cover the exact
 * request each call sends, and how each reply's counts, descriptors and error fields decide
 * success. They also cover the limits enforced before anything is sent, and the sentences left in
 * LastError when the exchange itself fails. Replies come from Reply, which wraps a 0x4B header,
 * the subsystem, the command and little-endian words in a diag frame.
 */
#include <functional>
#include <string>

#include "commands/efs_codec.h"
#include "support/router_line_fixture.h"

namespace velto::testing {
namespace {

// Path bytes followed by one NUL terminator, the form in which requests carry paths.
Bytes Text0(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// Lays out 0x4B, subsystem, command and a zero byte, then each word as four little-endian bytes,
// then tail unchanged. Subsystem defaults to 0x13, the value the first file system's requests use.
Bytes Reply(std::uint8_t command, std::initializer_list<std::uint32_t> words, Bytes tail = {},
            std::uint8_t subsystem = 0x13) {
  Bytes r = {0x4B, subsystem, command, 0x00};
  for (const std::uint32_t w : words) {
    const Bytes le = Le32(w);
    r.insert(r.end(), le.begin(), le.end());
  }
  r.insert(r.end(), tail.begin(), tail.end());
  return DiagFrame(r);
}

TEST(EfsCommands, RequestLayouts) {
  const std::string item = "nv/item_files/rfnv/00020012";  // 27 characters
  const std::string path20 = "nv/item_files/abcdef";
  const Bytes ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  struct Case {
    const char* name;
    std::function<bool(CPacket&)> run;
    Bytes reply;
    Bytes request;
  };
  // Open sends two little-endian words: writing sends 0x241 and 0x1B6, reading sends 0 and 0x124,
  // and file system 2 swaps subsystem 0x13 for 0x3E in both request and reply. Read sends
  // descriptor 0, count 512 and offset 1024. Get sends the 4096 limit, the path length 21
  // including its NUL, and sequence 3 as two bytes.
  const Case cases[] = {
      {"stat",
       [&](CPacket& p) {
         std::int32_t e;
         std::uint32_t m, s;
         return p.EfsStat(item, e, m, s);
       },
       Reply(0x0F, {0, 0xE1B6, 40}), Concat({{0x4B, 0x13, 0x0F, 0x00}, Text0(item)})},
      {"open for writing",
       [&](CPacket& p) {
         std::int32_t fd;
         return p.EfsOpen(item, false, 0, fd);
       },
       Reply(0x02, {0, 0}),
       Concat({{0x4B, 0x13, 0x02, 0x00, 0x41, 0x02, 0, 0, 0xB6, 0x01, 0, 0}, Text0(item)})},
      {"open second fs for reading",
       [&](CPacket& p) {
         std::int32_t fd;
         return p.EfsOpen(item, true, 2, fd);
       },
       Reply(0x02, {0, 0}, {}, 0x3E),
       Concat({{0x4B, 0x3E, 0x02, 0x00, 0, 0, 0, 0, 0x24, 0x01, 0, 0}, Text0(item)})},
      {"read",
       [](CPacket& p) {
         std::array<std::uint8_t, 512> data{};
         std::int32_t length;
         return p.EfsRead(0, 512, 1024, length, data);
       },
       Reply(0x04, {0, 1024, 0, 0}),
       {0x4B, 0x13, 0x04, 0x00, 0, 0, 0, 0, 0x00, 0x02, 0, 0, 0x00, 0x04, 0, 0}},
      {"fstat",
       [](CPacket& p) {
         std::uint32_t size;
         return p.EfsFstat(0, size);
       },
       Reply(0x11, {0, 0x8000, 10, 1, 0, 0, 0}),
       {0x4B, 0x13, 0x11, 0x00, 0, 0, 0, 0}},
      {"write", [&](CPacket& p) { return p.EfsWrite(512, ten); }, Reply(0x05, {0, 512, 10, 0}),
       Concat({{0x4B, 0x13, 0x05, 0x00, 0, 0, 0, 0, 0x00, 0x02, 0, 0}, ten})},
      {"close",
       [](CPacket& p) { return p.EfsClose(); },
       Reply(0x03, {0}),
       {0x4B, 0x13, 0x03, 0x00, 0, 0, 0, 0}},
      {"put", [&](CPacket& p) { return p.EfsPut(path20, ten, 0); },
       Reply(0x26, {}, {0, 0, 0, 0, 0, 0}),
       Concat({{0x4B, 0x13, 0x26, 0x00, 10, 0, 0, 0, 0x40, 0, 0, 0, 0, 0}, ten, Text0(path20)})},
      {"get",
       [&](CPacket& p) {
         std::vector<std::uint8_t> data;
         return p.EfsGet(path20, 4096, 3, data);
       },
       Reply(0x27, {2, 0}, {3, 0, 0xAA, 0xBB}),
       Concat({{0x4B, 0x13, 0x27, 0x00, 0x00, 0x10, 0, 0, 21, 0, 0, 0, 3, 0}, Text0(path20)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouterLine line;
    line.AnswerAlways(c.reply);
    EXPECT_TRUE(c.run(line.packet()));
    ASSERT_EQ(line.requests().size(), 1u);
    EXPECT_EQ(line.requests()[0], c.request);
  }
  // Stat is 4 header bytes, 27 path bytes and the NUL, 32 in all. Put is 4 header bytes, a 4-byte
  // length, the word 0x40, two zero bytes, 10 data bytes and the 21-byte path, 45 in all.
  EXPECT_EQ(efs::BuildStat(item).size(), 32u);
  EXPECT_EQ(efs::BuildPut(path20, ten, 0).size(), 45u);
}

TEST(EfsCommands, PathsOverSixtyBytesAreRefusedWithoutTraffic) {
  RouterLine line;
  line.AnswerAlways(Reply(0x0F, {0, 0x8000, 1}));
  std::int32_t error;
  std::uint32_t mode, size;
  // Sixty bytes is the longest path allowed. Every 61-byte call fails before sending, so only the
  // first stat reaches the router and no sentence is set.
  EXPECT_TRUE(line.packet().EfsStat(std::string(60, 'a'), error, mode, size));
  EXPECT_FALSE(line.packet().EfsStat(std::string(61, 'a'), error, mode, size));
  std::int32_t fd;
  EXPECT_FALSE(line.packet().EfsOpen(std::string(61, 'a'), true, 0, fd));
  std::vector<std::uint8_t> data;
  EXPECT_FALSE(line.packet().EfsGet(std::string(61, 'a'), 10, 0, data));
  EXPECT_FALSE(line.packet().EfsPut(std::string(61, 'a'), Bytes{1}));
  EXPECT_EQ(line.requests().size(), 1u);
  EXPECT_EQ(line.packet().LastError(), "");
}

TEST(EfsCommands, OpenAcceptsDescriptorZeroOrAMissingFile) {
  struct Case {
    std::uint32_t fd, error;
    bool ok;
  };
  // Success needs descriptor 0 with error 0, or descriptor 0xFFFFFFFF (-1) with error 2;
  // descriptor 3 or error 13 fail. Either way fd receives the reply's descriptor, replacing 99.
  const Case cases[] = {{0, 0, true}, {3, 0, false}, {0xFFFFFFFF, 2, true}, {0, 13, false}};
  for (const Case& c : cases) {
    RouterLine line;
    line.AnswerAlways(Reply(0x02, {c.fd, c.error}));
    std::int32_t fd = 99;
    EXPECT_EQ(line.packet().EfsOpen("a", true, 0, fd), c.ok) << c.fd << " " << c.error;
    EXPECT_EQ(fd, static_cast<std::int32_t>(c.fd));
  }
}

TEST(EfsCommands, ByteCountsFromTheRouterAreChecked) {
  struct Case {
    const char* name;
    Bytes reply;
    bool ok;
    std::size_t got;
  };
  // Get allows 8 bytes, and the reply tail starts with a two-byte sequence before the data. A
  // count of -1, a nonzero error, a count over 8, a count beyond the bytes present, or a reply to
  // command 0x26 each fail and leave data empty.
  const Case gets[] = {
      {"three bytes", Reply(0x27, {3, 0}, {0, 0, 7, 8, 9}), true, 3},
      {"count -1", Reply(0x27, {0xFFFFFFFF, 0}, {0, 0}), false, 0},
      {"errno", Reply(0x27, {3, 2}, {0, 0, 7, 8, 9}), false, 0},
      {"more than asked", Reply(0x27, {9, 0}, Concat({{0, 0}, Bytes(9, 1)})), false, 0},
      {"more than came", Reply(0x27, {5, 0}, {0, 0, 7, 8}), false, 0},
      {"foreign header", Reply(0x26, {3, 0}, {0, 0, 7, 8, 9}), false, 0},
  };
  for (const Case& c : gets) {
    SCOPED_TRACE(c.name);
    RouterLine line;
    line.AnswerAlways(c.reply);
    std::vector<std::uint8_t> data;
    EXPECT_EQ(line.packet().EfsGet("x", 8, 0, data), c.ok);
    EXPECT_EQ(data.size(), c.got);
  }
  // Read replies carry four words with the count third, and the same limits apply against the 8
  // bytes asked for; length is checked only when the read succeeds.
  const Case reads[] = {
      {"four bytes", Reply(0x04, {0, 0, 4, 0}, {1, 2, 3, 4}), true, 4},
      {"count -1", Reply(0x04, {0, 0, 0xFFFFFFFF, 0}), false, 0},
      {"more than asked", Reply(0x04, {0, 0, 16, 0}, Bytes(16, 1)), false, 0},
      {"more than came", Reply(0x04, {0, 0, 6, 0}, {1, 2}), false, 0},
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.name);
    RouterLine line;
    line.AnswerAlways(c.reply);
    std::array<std::uint8_t, 8> data{};
    std::int32_t length = 0;
    EXPECT_EQ(line.packet().EfsRead(0, 8, 0, length, data), c.ok);
    if (c.ok) {
      EXPECT_EQ(length, static_cast<std::int32_t>(c.got));
    }
  }
  // A caller's buffer smaller than the count asked for is refused before sending.
  RouterLine line;
  std::array<std::uint8_t, 4> small{};
  std::int32_t length = 0;
  EXPECT_FALSE(line.packet().EfsRead(0, 8, 0, length, small));
}

TEST(EfsCommands, RouterErrorsAndShortWritesFail) {
  struct Case {
    const char* name;
    std::function<bool(CPacket&)> run;
    Bytes reply;
  };
  const Bytes ten(10, 0x55);
  // Each row fails on what the router reported rather than on the exchange, and LastError stays
  // empty. The write errno row has the full count 10 yet still fails on its error word 28. The
  // bad-command row puts 0x13 ahead of the echoed close request.
  const Case cases[] = {
      {"short write", [&](CPacket& p) { return p.EfsWrite(0, ten); }, Reply(0x05, {0, 0, 4, 0})},
      {"write errno", [&](CPacket& p) { return p.EfsWrite(0, ten); }, Reply(0x05, {0, 0, 10, 28})},
      {"close errno", [](CPacket& p) { return p.EfsClose(); }, Reply(0x03, {9})},
      {"close answered with bad command", [](CPacket& p) { return p.EfsClose(); },
       DiagFrame({0x13, 0x4B, 0x13, 0x03, 0x00, 0, 0, 0, 0})},
      {"put errno", [&](CPacket& p) { return p.EfsPut("a", ten); },
       Reply(0x26, {}, {0, 0, 28, 0, 0, 0})},
      {"stat errno",
       [](CPacket& p) {
         std::int32_t e;
         std::uint32_t m, s;
         return p.EfsStat("a", e, m, s);
       },
       Reply(0x0F, {2, 0, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RouterLine line;
    line.AnswerAlways(c.reply);
    EXPECT_FALSE(c.run(line.packet()));
    EXPECT_EQ(line.packet().LastError(), "");
  }
}

TEST(EfsCommands, ExchangeFailuresGiveTheirSentences) {
  // Nobody answers, so each exchange times out under the scaled clock. The 2000-byte put is
  // refused as too long, and its sentence names the open file operation.
  RouterLine line{platform::Clock(kTestTimeScale)};
  const Bytes one = {1};
  EXPECT_FALSE(line.packet().EfsClose());
  EXPECT_EQ(line.packet().LastError(),
            "close file operation failed, Since Port Cannot Receive Desired Data from the Phone");
  EXPECT_FALSE(line.packet().EfsWrite(0, one));
  EXPECT_EQ(
      line.packet().LastError().rfind("Write file sequence block operation failed, Since ", 0), 0u);
  EXPECT_FALSE(line.packet().EfsPut("a", Bytes(2000, 0)));
  EXPECT_EQ(line.packet().LastError(),
            "open file operation failed, Since the request is longer than the router accepts");
}

}  // namespace
}  // namespace velto::testing
