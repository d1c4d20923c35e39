// The streaming download commands of the flash programmer: hello, security mode, partition table,
// image writes, the maker's announce/report handshake and the flash-log watch.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>

#include "commands/packet.h"
#include "commands/stream_codec.h"
#include "link/hdlc.h"
#include "link/status_texts.h"

namespace velto {
namespace {

constexpr std::uint32_t kHelloTimeoutMs = 15000;
constexpr std::uint32_t kSecurityTimeoutMs = 15000;
constexpr std::uint8_t kTableAttempts = 3;
constexpr std::uint32_t kTableTimeoutMs = 20000;
constexpr std::uint32_t kWriteTimeoutMs = 8000;
constexpr int kWriteTries = 5;
constexpr std::uint32_t kWriteRetryPauseMs = 1000;
constexpr std::uint32_t kNopTimeoutMs = 15000;
constexpr std::uint8_t kResetAttempts = 3;
constexpr std::uint32_t kResetTimeoutMs = 10000;
constexpr std::uint32_t kCloseTimeoutMs = 10000;
constexpr std::uint32_t kBlockRetryPauseMs = 100;

// Each poll waits at most 10 ms, but the wait ends early on input, so 200 polls bound the number
// of reads rather than the time.
constexpr int kAckPolls = 200;
constexpr std::uint32_t kReportPollMs = 10;
// A report wait of n units allows n x 1000 polls 10 ms apart: n x 10 s of waiting, kept by the
// clock so that it neither stretches with slow reads nor ignores the time scale.
constexpr std::uint64_t kReplyWaitPerUnitMs = 1000 * kReportPollMs;
// The first byte of a maker reply; in WaitStreamAck this is the only status that counts as
// success.
constexpr std::uint8_t kStatusReady = 1;

constexpr std::uint32_t kFlashLogWindowMs = 70000;
constexpr std::uint32_t kFlashLogIdleMs = 1000;
// A log line may be split across two reads; keep enough of the previous read to still see it.
constexpr std::size_t kFlashLogCarry = 16;

// The %s is filled with either LastError or a fixed reason, so every write failure reads alike.
constexpr const char* kWriteSentence = "Write a Block of Data to Memory Failed, Since %s";

// Scans only the first count entries of the table that InterpretStreamFrame fills from
// block-written frames.
bool AcknowledgesBlock(const StreamAcks& acks, std::uint32_t address) {
  for (std::size_t i = 0; i < acks.count; ++i) {
    if (acks.addresses[i] == address) return true;
  }
  return false;
}

// Eight hex digits, zero-padded; for example, 0xA0000 prints as 0x000A0000.
std::string NotAcknowledged(std::uint32_t address) {
  char text[80];
  std::snprintf(text, sizeof text, "the Phone did not acknowledge the block at 0x%08X",
                static_cast<unsigned>(address));
  return text;
}

}  // namespace

// The identifier is the one AcceptStreamReply stored from a hello reply during the exchange. Only
// one attempt is made, and on failure data is left empty.
bool CPacket::StreamHello(std::vector<std::uint8_t>& data) {
  data.clear();
  if (!Exchange(LinkMode::Stream, stream::BuildHello(), 1, kHelloTimeoutMs)) return false;
  const auto hello = hello_data();
  data.assign(hello.begin(), hello.end());
  return true;
}

// A single TransactOnce with no retries; any failure is wrapped around whatever LastError holds.
bool CPacket::StreamSecurityMode(std::uint8_t mode) {
  ResetExchange();
  if (LoadRequest(LinkMode::Stream, stream::BuildSecurityMode(mode)) &&
      TransactOnce(kSecurityTimeoutMs)) {
    return true;
  }
  return Fail(link::FormatSentence("Cannot go into security, Since %s", LastError()));
}

bool CPacket::StreamPartitionTable(bool override_table, std::span<const std::uint8_t> table) {
  constexpr const char* kSentence = "Cannot download partition, Since %s";
  if (table.size() > stream::kMaxBulkData) {
    return Fail(link::FormatSentence(kSentence, "the partition table is longer than 1024 bytes"));
  }
  // AcceptStreamReply also rewrites this flag from the reply's partition status. The second try
  // below therefore runs when the first fails and the flag is still 1: the caller asked for an
  // override and no status-0 reply cleared it, or the reply's status was 1.
  override_flag_ = override_table ? 1 : 0;
  if (Exchange(LinkMode::Stream, stream::BuildPartitionTable(override_flag_ != 0, table),
               kTableAttempts, kTableTimeoutMs)) {
    return true;
  }
  // The router keeps a different table and asks for it to be overridden: send it again so.
  if (override_flag_ != 0 && Exchange(LinkMode::Stream, stream::BuildPartitionTable(true, table),
                                      kTableAttempts, kTableTimeoutMs)) {
    return true;
  }
  return Fail(link::FormatSentence(kSentence, LastError()));
}

bool CPacket::StreamOpenMultiImage(std::uint8_t type, std::span<const std::uint8_t> header) {
  constexpr const char* kSentence = "Cannot open multi-image, Since %s";
  if (header.size() > stream::kMaxBulkData) {
    return Fail(link::FormatSentence(kSentence, "the image header is longer than 1024 bytes"));
  }
  // ExchangeOrFail wraps a failure in kSentence itself.
  return ExchangeOrFail(LinkMode::Stream, stream::BuildOpenMultiImage(type, header), kTableAttempts,
                        kTableTimeoutMs, kSentence);
}

bool CPacket::StreamWrite(std::uint32_t address, std::span<const std::uint8_t> data) {
  if (data.size() > stream::kMaxWriteData) {
    return Fail(link::FormatSentence(kWriteSentence, "the block is longer than 1024 bytes"));
  }
  // The frame is loaded once, and every try below resends the same request.
  ResetExchange();
  if (!LoadRequest(LinkMode::Stream, stream::BuildWrite(address, data))) {
    return Fail(link::FormatSentence(kWriteSentence, LastError()));
  }
  // Up to five tries with 1000 ms pauses between them, so at most four pauses before giving up.
  for (int attempt = 1; attempt <= kWriteTries; ++attempt) {
    if (TransactOnce(kWriteTimeoutMs)) {
      // Only an acknowledgement naming this block's address says this block was written.
      if (AcknowledgesBlock(stream_acks(), address)) return true;
      SetLastError(NotAcknowledged(address));
    }
    // The sentence is recorded on every failed try, so the last try's reason is the one left. The
    // return value is not needed.
    Fail(link::FormatSentence(kWriteSentence, LastError()));
    // Retrying a vanished device only wastes the pauses.
    if (DeviceGone()) return false;
    if (attempt < kWriteTries) clock().Pause(kWriteRetryPauseMs);
  }
  return false;
}

bool CPacket::StreamNop() {
  return Exchange(LinkMode::Stream, stream::BuildNop(), 1, kNopTimeoutMs);
}

// Reset is retried up to three times, while close below gets a single transaction.
bool CPacket::StreamReset() {
  const std::uint8_t request[] = {stream::kCmdReset};
  return Exchange(LinkMode::Stream, request, kResetAttempts, kResetTimeoutMs);
}

bool CPacket::StreamClose() {
  ResetExchange();
  const std::uint8_t request[] = {stream::kCmdClose};
  return LoadRequest(LinkMode::Stream, request) && TransactOnce(kCloseTimeoutMs);
}

// Sends a maker request without awaiting its answer; WaitStreamAck or WaitStreamReply collects it
// later. EncodeFrame must run before transmit_frame is read, and the purge drops stale input
// first.
bool CPacket::StreamSendRaw(std::uint8_t code, std::uint32_t value) {
  ResetExchange();
  if (!LoadRequest(LinkMode::Stream, stream::BuildMakerRequest(code, value))) return false;
  EncodeFrame();
  PurgePort();
  if (WriteRaw(transmit_frame()) < transmit_frame().size())
    return Fail(DeviceGone() ? link::LinkFault::kGone : link::LinkFault::kSilent,
                link::kTextCannotSend);
  return true;
}

// Prepares the frame for a later WriteBuiltFrame. Oversized data returns false without recording
// an error.
bool CPacket::BuildStreamWriteFrame(std::uint32_t address, std::span<const std::uint8_t> data) {
  if (data.size() > stream::kMaxWriteData) return false;
  return LoadFrame(link::EncodeFrame(stream::BuildWrite(address, data), true));
}

bool CPacket::WriteBuiltFrame() {
  if (WriteRaw(transmit_frame()) < transmit_frame().size())
    return Fail(DeviceGone() ? link::LinkFault::kGone : link::LinkFault::kSilent,
                link::kTextCannotSend);
  return true;
}

// A short write gets exactly one more try of the remainder after 100 ms. For example, 1024 of 4096
// bytes written leads to a second write of the last 3072.
bool CPacket::StreamSendBlock(std::span<const std::uint8_t> block, bool purge) {
  if (purge) PurgePort();
  const std::size_t written = WriteRaw(block);
  if (written >= block.size()) return true;
  // No second purge: it would throw away the part of the block the port has taken but not sent.
  clock().Pause(kBlockRetryPauseMs);
  if (WriteRaw(block.subspan(written)) < block.size() - written)
    return Fail(DeviceGone() ? link::LinkFault::kGone : link::LinkFault::kSilent,
                link::kTextCannotSend);
  return true;
}

bool CPacket::DrainStreamReplies() {
  // An empty read decodes to no frames, which also clears the acknowledgement table.
  ReadPending();
  return DecodeStreamReplies();
}

bool CPacket::WaitStreamAck(std::uint8_t code) {
  for (int poll = 0; poll < kAckPolls; ++poll) {
    ReadStreamFrame();
    const StreamMakerReply& reply = stream_maker_reply();
    if (reply.code == code) {
      // A matching reply with any other status is passed over. The continue then polls again at
      // once, with no pause and no device check.
      if (reply.bytes[0] == kStatusReady) {
        ClearStreamMakerReply();
        return true;
      }
      continue;
    }
    if (DeviceGone()) break;
    // The pause between polls ends as soon as the programmer sends more.
    WaitForStreamInput(kReportPollMs);
  }
  ClearStreamMakerReply();
  if (DeviceGone()) SetLastError(link::kTextDeviceGone);
  return false;
}

// Result becomes 1 for status 0 with second byte 1, 2 for status 0 with anything else, and 3 for
// status 1 (which returns false). Otherwise result is left untouched. A units value of zero or
// less returns false at once.
bool CPacket::WaitStreamReply(std::uint8_t code, int units, int& result) {
  // Example: 3 units give 30000 ms before scaling. The product is capped at the largest 32-bit
  // value, so a huge count cannot overflow Scaled's argument.
  const std::uint64_t window =
      units > 0 ? clock().Scaled(static_cast<std::uint32_t>(std::min<std::uint64_t>(
                      static_cast<std::uint64_t>(units) * kReplyWaitPerUnitMs, 0xFFFFFFFFu)))
                : 0;
  const std::uint64_t start = clock().NowMs();
  while (units > 0 && !DeviceGone()) {
    ReadStreamFrame();
    const StreamMakerReply reply = stream_maker_reply();
    if (reply.code != code) {
      if (clock().NowMs() - start >= window) break;
      WaitForStreamInput(kReportPollMs);
      continue;
    }
    if (reply.bytes[0] == 0) {
      result = reply.bytes[1] == 1 ? 1 : 2;
      ClearStreamMakerReply();
      return true;
    }
    // This path returns without clearing the maker reply, unlike the others.
    if (reply.bytes[0] == kStatusReady) result = 3;
    return false;
  }
  ClearStreamMakerReply();
  if (DeviceGone()) SetLastError(link::kTextDeviceGone);
  return false;
}

// Reads log text for up to 70 s (scaled). A rejection or finish marker ends the watch at once,
// while a success marker is only remembered until the window closes.
bool CPacket::WaitFlashLog() {
  const std::uint64_t start = clock().NowMs();
  const std::uint64_t window = clock().Scaled(kFlashLogWindowMs);
  bool succeeded = false;
  std::string text;
  do {
    ReadStreamFrame();
    const auto bytes = received();
    if (DeviceGone()) {
      SetLastError(link::kTextDeviceGone);
      return false;
    }
    // Continue jumps to the loop condition, so idle waits still count against the window.
    if (bytes.empty()) {
      WaitForStreamInput(clock().Scaled(kFlashLogIdleMs));
      continue;
    }
    // Example: 40 characters held trims to the last 16 before the new read is appended.
    if (text.size() > kFlashLogCarry) text.erase(0, text.size() - kFlashLogCarry);
    text.append(bytes.begin(), bytes.end());
    switch (stream::ScanFlashLog(text)) {
      case stream::FlashLogVerdict::kRejected:
        return false;
      case stream::FlashLogVerdict::kFinished:
        return true;
      case stream::FlashLogVerdict::kSucceeded:
        succeeded = true;
        break;
      case stream::FlashLogVerdict::kNone:
        break;
    }
  } while (clock().NowMs() - start < window);
  return succeeded;
}

}  // namespace velto
