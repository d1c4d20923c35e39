// The deframer against frames written out by hand, cut anywhere, run together and broken.
#include "link/deframer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/hdlc.h"

namespace velto::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using link::Deframer;
using link::FrameStatus;

struct Seen {
  Bytes payload;
  FrameStatus status;
  bool operator==(const Seen&) const = default;
};

// Feeds the chunks in order and collects every frame they close.
std::vector<Seen> Deframe(Deframer& d, const std::vector<Bytes>& chunks) {
  std::vector<Seen> out;
  for (const Bytes& chunk : chunks) {
    std::span<const std::uint8_t> rest(chunk);
    while (!rest.empty()) {
      std::size_t used = 0;
      const auto frame = d.Next(rest, used);
      EXPECT_LE(used, rest.size());
      rest = rest.subspan(used);
      if (!frame) break;
      const Bytes payload =
          frame->good() ? Bytes(frame->payload().begin(), frame->payload().end()) : Bytes{};
      out.push_back({payload, frame->status});
    }
  }
  return out;
}

std::vector<Seen> Deframe(const std::vector<Bytes>& chunks) {
  Deframer d;
  return Deframe(d, chunks);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Frames as they appear on the wire, computed by hand from the CRC's definition, not by the
// encoder under test.
struct Golden {
  const char* name;
  Bytes payload;
  bool leading_flag;
  Bytes wire;
};

const Golden kGolden[] = {
    {"diag status", {0x0C}, false, {0x0C, 0x14, 0x3A, 0x7E}},
    {"diag esn", {0x01}, false, {0x01, 0xF1, 0xE1, 0x7E}},
    {"diag downloader", {0x3A}, false, {0x3A, 0xA1, 0x6E, 0x7E}},
    {"diag control reply", {0x29, 0x02, 0x00}, false, {0x29, 0x02, 0x00, 0x59, 0x6A, 0x7E}},
    {"escapes",
     {0x4B, 0x13, 0x7E, 0x7D},
     false,
     {0x4B, 0x13, 0x7D, 0x5E, 0x7D, 0x5D, 0x3B, 0x82, 0x7E}},
    {"escapes flagged",
     {0x4B, 0x13, 0x7E, 0x7D},
     true,
     {0x7E, 0x4B, 0x13, 0x7D, 0x5E, 0x7D, 0x5D, 0x3B, 0x82, 0x7E}},
    {"dmss nop", {0x06}, true, {0x7E, 0x06, 0x4E, 0x95, 0x7E}},
    {"stream nop", {0x09, 0x11}, true, {0x7E, 0x09, 0x11, 0x57, 0xD9, 0x7E}},
    {"stream reset", {0x0B}, true, {0x7E, 0x0B, 0xAB, 0x4E, 0x7E}},
    {"stream security", {0x17, 0x01}, true, {0x7E, 0x17, 0x01, 0x57, 0xC6, 0x7E}},
    {"block written 0", {0x08, 0, 0, 0, 0}, true, {0x7E, 0x08, 0, 0, 0, 0, 0x57, 0x95, 0x7E}},
    {"block written 0x400", {0x08, 0, 4, 0, 0}, true, {0x7E, 0x08, 0, 4, 0, 0, 0x36, 0xF6, 0x7E}},
};

TEST(GoldenFrames, EncoderWritesThemAndDeframerReadsThem) {
  for (const Golden& g : kGolden) {
    SCOPED_TRACE(g.name);
    EXPECT_EQ(link::EncodeFrame(g.payload, g.leading_flag), g.wire);
    EXPECT_EQ(Deframe({g.wire}), (std::vector<Seen>{{g.payload, FrameStatus::kGood}}));
  }
}

// Any cut of a read, one byte at a time included, yields the same frames once each.
TEST(Deframer, FramesSurviveEveryCut) {
  const Bytes wire = Cat({kGolden[5].wire, kGolden[11].wire});  // escapes, then an ack
  const std::vector<Seen> want = {{kGolden[5].payload, FrameStatus::kGood},
                                  {kGolden[11].payload, FrameStatus::kGood}};
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(
        Deframe({Bytes(wire.begin(), wire.begin() + cut), Bytes(wire.begin() + cut, wire.end())}),
        want);
  }
  std::vector<Bytes> single;
  for (const std::uint8_t b : wire) single.push_back({b});
  EXPECT_EQ(Deframe(single), want);
}

TEST(Deframer, FlagsBetweenFramesAreOnlySeparators) {
  const Bytes a = kGolden[10].wire;
  const Bytes b = kGolden[11].wire;
  const std::vector<Seen> both = {{kGolden[10].payload, FrameStatus::kGood},
                                  {kGolden[11].payload, FrameStatus::kGood}};
  // Shared closing/opening flag, doubled flags, a run of flags, and a DIAG reply without any
  // leading flag followed by one with it.
  EXPECT_EQ(Deframe({Cat({a, Bytes(b.begin() + 1, b.end())})}), both);
  EXPECT_EQ(Deframe({Cat({{0x7E}, a, b, {0x7E, 0x7E}})}), both);
  EXPECT_EQ(Deframe({Cat({{0x7E, 0x7E, 0x7E}, a, {0x7E, 0x7E}, b})}), both);
  EXPECT_EQ(Deframe({Cat({kGolden[0].wire, {0x7E}, kGolden[1].wire})}),
            (std::vector<Seen>{{kGolden[0].payload, FrameStatus::kGood},
                               {kGolden[1].payload, FrameStatus::kGood}}));
}

TEST(Deframer, BrokenFramesAreReportedAndTheNextStillReads) {
  const Bytes good = kGolden[11].wire;
  const Seen ok = {kGolden[11].payload, FrameStatus::kGood};
  const Seen bad = {{}, FrameStatus::kBadCrc};
  Bytes corrupt = kGolden[10].wire;
  corrupt[3] ^= 0x01;
  EXPECT_EQ(Deframe({Cat({corrupt, good})}), (std::vector<Seen>{bad, ok}));
  // An escape right before a flag ends the frame broken; it never swallows the next one.
  EXPECT_EQ(Deframe({Cat({{0x7E, 0x08, 0x7D, 0x7E}, good})}), (std::vector<Seen>{bad, ok}));
  EXPECT_EQ(Deframe({{0x7E, 0x08, 0x7D}, Cat({{0x7E}, good})}), (std::vector<Seen>{bad, ok}));
  // One byte cannot hold a CRC.
  EXPECT_EQ(Deframe({{0x7E, 0x08, 0x7E}}), (std::vector<Seen>{bad}));
}

TEST(Deframer, FrameLongerThanTheBufferStaysWithinIt) {
  Bytes noise(3 * Deframer::kCapacity, 0x41);
  noise[100] = 0x7D;  // an escape inside the flood
  for (std::size_t i = 200; i < 2 * Deframer::kCapacity; i += 2) noise[i] = 0x7D;
  const Bytes good = kGolden[11].wire;
  EXPECT_EQ(Deframe({noise, good}), (std::vector<Seen>{{{}, FrameStatus::kTooLong},
                                                       {kGolden[11].payload, FrameStatus::kGood}}));
}

TEST(Deframer, IdleAndResetForgetAPartialFrame) {
  Deframer d;
  EXPECT_TRUE(d.idle());
  const Bytes wire = kGolden[11].wire;
  EXPECT_TRUE(Deframe(d, {Bytes(wire.begin(), wire.begin() + 4)}).empty());
  EXPECT_FALSE(d.idle());
  d.Reset();
  EXPECT_TRUE(d.idle());
  EXPECT_EQ(Deframe(d, {wire}), (std::vector<Seen>{{kGolden[11].payload, FrameStatus::kGood}}));
}

// A whole reply: the first good frame counts; a reply without a closing flag has none.
TEST(Deframer, ScanReplyTakesTheFirstGoodFrame) {
  std::array<std::uint8_t, Deframer::kCapacity> out{};
  Bytes corrupt = kGolden[1].wire;
  corrupt[1] ^= 0x10;
  auto scan = link::ScanReply(Cat({corrupt, kGolden[0].wire}), out);
  ASSERT_EQ(scan.status, FrameStatus::kGood);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + scan.length), (Bytes{0x0C, 0x14, 0x3A}));
  EXPECT_EQ(link::ScanReply(corrupt, out).status, FrameStatus::kBadCrc);
  EXPECT_FALSE(link::ScanReply(Bytes{0x0C, 0x14, 0x3A}, out).status.has_value());
  EXPECT_FALSE(link::ScanReply(Bytes{0x7E, 0x7E}, out).status.has_value());
}

}  // namespace
}  // namespace velto::testing
