// Replies that pause inside their frame, as a USB serial adapter on a busy PC delivers them: every
// kind of reply the tool reads, cut in two with a gap between the pieces, at the real time scale.
// Under the fast link timing each must arrive whole and correct, on its first attempt.
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "commands/diag_codec.h"
#include "commands/efs_codec.h"
#include "commands/sahara_codec.h"
#include "support/router_line_fixture.h"

namespace velto::testing {
namespace {

using Check = std::function<::testing::AssertionResult(TestPacket&)>;

struct GapRow {
  const char* name;
  Bytes reply;      // what the router sends, whole
  std::size_t cut;  // the gap falls before this byte
  // Sent in answer to the command's request, or by the router of its own accord (the boot ROM
  // speaks first; the programmer prints its log when it likes).
  bool prompted;
  Check run;  // runs the command and checks what it gave
};

::testing::AssertionResult Verdict(bool ok, const TestPacket& packet) {
  if (ok) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "failed: " << packet.LastError();
}

Bytes Words(std::initializer_list<std::uint32_t> words) {
  Bytes out;
  for (const std::uint32_t w : words) {
    const Bytes le = Le32(w);
    out.insert(out.end(), le.begin(), le.end());
  }
  return out;
}

Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

NvData Pattern() {
  NvData data{};
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  return data;
}

std::vector<GapRow> Rows() {
  const std::string efs_path = "nv/item_files/rfnv/00020012";
  return {
      {"diag_nv_item", DiagFrame(diag::BuildNvRequest(diag::kCmdNvRead, 550, Pattern())), 40, true,
       [](TestPacket& p) {
         NvData data{};
         std::uint16_t status = 1;
         if (!p.ReadNvItem(550, data, status)) return Verdict(false, p);
         if (data != Pattern() || status != 0) return ::testing::AssertionFailure() << "data";
         return ::testing::AssertionSuccess();
       }},
      {"efs_stat", DiagFrame(Concat({{0x4B, 0x13, efs::kCmdStat, 0x00}, Words({0, 0xE1B6, 40})})),
       9, true,
       [efs_path](TestPacket& p) {
         std::int32_t error = -1;
         std::uint32_t mode = 0;
         std::uint32_t size = 0;
         if (!p.EfsStat(efs_path, error, mode, size)) return Verdict(false, p);
         if (error != 0 || mode != 0xE1B6 || size != 40) {
           return ::testing::AssertionFailure() << "stat " << error << " " << mode << " " << size;
         }
         return ::testing::AssertionSuccess();
       }},
      {"maker_a5_state", DiagFrame({0x4B, 0xA5, 0x0F, 0x00, 0x01}), 2, true,
       [](TestPacket& p) { return Verdict(p.QueryA5State(), p); }},
      // Cut right after the leading flag: a frame has begun with its flag alone.
      {"dmss_ack", FlaggedFrame({0x02}), 1, true,
       [](TestPacket& p) { return Verdict(p.DmssNop(), p); }},
      {"stream_partition_table", FlaggedFrame({0x1A, 0x00}), 3, true,
       [](TestPacket& p) {
         const Bytes table = {1, 2, 3};
         return Verdict(p.StreamPartitionTable(false, table), p);
       }},
      {"stream_security_mode", FlaggedFrame({0x18}), 2, true,
       [](TestPacket& p) { return Verdict(p.StreamSecurityMode(1), p); }},
      {"stream_write_ack", FlaggedFrame(Concat({{0x08}, Le32(0x400)})), 4, true,
       [](TestPacket& p) {
         return Verdict(p.StreamWrite(0x400, Bytes{1, 2, 3}), p);
       }},
      // Writes in flight: the acknowledgements are drained as they come.
      {"stream_drained_acks",
       Concat({FlaggedFrame(Concat({{0x08}, Le32(0x400)})),
               FlaggedFrame(Concat({{0x08}, Le32(0x800)}))}),
       12, true,
       [](TestPacket& p) {
         if (!p.BuildStreamWriteFrame(0x400, Bytes{1, 2, 3}) || !p.WriteBuiltFrame()) {
           return Verdict(false, p);
         }
         std::vector<std::uint32_t> acked;
         const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         while (acked.size() < 2 && std::chrono::steady_clock::now() < end) {
           if (!p.DrainStreamReplies()) return Verdict(false, p);
           const StreamAcks& acks = p.stream_acks();
           acked.insert(acked.end(), acks.addresses.begin(), acks.addresses.begin() + acks.count);
         }
         if (acked != std::vector<std::uint32_t>{0x400, 0x800}) {
           return ::testing::AssertionFailure() << acked.size() << " acknowledgements";
         }
         return ::testing::AssertionSuccess();
       }},
      {"stream_ready_report", FlaggedFrame({0x29, 0x01, 0x00, 0x00, 0x00}), 3, true,
       [](TestPacket& p) {
         return Verdict(p.StreamSendRaw(0x28, 0x1000) && p.WaitStreamAck(0x29), p);
       }},
      {"stream_block_result", FlaggedFrame({0x29, 0x00, 0x01, 0x00, 0x00}), 3, true,
       [](TestPacket& p) {
         int result = 0;
         if (!p.StreamSendRaw(0x28, 0x1000) || !p.WaitStreamReply(0x29, 1, result)) {
           return Verdict(false, p);
         }
         return result == 1 ? ::testing::AssertionSuccess()
                            : ::testing::AssertionFailure() << "result " << result;
       }},
      {"stream_flash_log", Text("scfled succss\r\nlog step8\r\n"), 19, false,
       [](TestPacket& p) { return Verdict(p.WaitFlashLog(), p); }},
      // Sahara packets: cut inside the header, and after it with the length not yet met.
      {"sahara_header", Words({3, 20, 13, 0x400, 0x200}), 5, false,
       [](TestPacket& p) {
         SaharaReadData read;
         if (!p.SaharaNextRead(13, read)) return Verdict(false, p);
         if (read.offset != 0x400 || read.length != 0x200) {
           return ::testing::AssertionFailure() << "read " << read.offset << " " << read.length;
         }
         return ::testing::AssertionSuccess();
       }},
      {"sahara_body", Words({3, 20, 13, 0x400, 0x200}), 12, false,
       [](TestPacket& p) {
         SaharaReadData read;
         if (!p.SaharaNextRead(13, read)) return Verdict(false, p);
         return read.length == 0x200 ? ::testing::AssertionSuccess()
                                     : ::testing::AssertionFailure() << "length " << read.length;
       }},
  };
}

void PrintTo(const GapRow& row, std::ostream* os) {
  *os << row.name;
}

class ReplyGapTest : public ::testing::TestWithParam<std::tuple<GapRow, int>> {};

TEST_P(ReplyGapTest, ReplyArrivesWholeOnTheFirstAttempt) {
  const GapRow& row = std::get<0>(GetParam());
  const int gap_ms = std::get<1>(GetParam());
  ASSERT_LT(row.cut, row.reply.size());
  const Bytes first(row.reply.begin(), row.reply.begin() + static_cast<std::ptrdiff_t>(row.cut));
  const Bytes rest(row.reply.begin() + static_cast<std::ptrdiff_t>(row.cut), row.reply.end());
  // The real waits: a scaled deadline would be shorter than the longest gap.
  RouterLine line{platform::Clock(1.0)};
  std::thread router;
  if (row.prompted) {
    line.Answer([&](const Bytes&) { return std::vector<PeerAction>{{first}, {rest, 0, gap_ms}}; });
  } else {
    line.Silent();
    router = std::thread([&] {
      line.pty().WriteMaster(first);
      std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms));
      line.pty().WriteMaster(rest);
    });
  }
  EXPECT_TRUE(row.run(line.packet()));
  if (router.joinable()) router.join();
  if (row.prompted) {
    EXPECT_EQ(line.requests().size(), 1u) << "the reply was not taken on the first attempt";
  }
}

INSTANTIATE_TEST_SUITE_P(Gaps, ReplyGapTest,
                         ::testing::Combine(::testing::ValuesIn(Rows()),
                                            ::testing::Values(0, 5, 8, 20, 50, 200)),
                         [](const ::testing::TestParamInfo<ReplyGapTest::ParamType>& row) {
                           return std::string(std::get<0>(row.param).name) + "_" +
                                  std::to_string(std::get<1>(row.param)) + "ms";
                         });

}  // namespace
}  // namespace velto::testing
