// The router maker's own DIAG subsystem commands: special download mode, autorun, the board-side
// NV backup, the partition table the router holds, and the WiFi MAC address.
#include <algorithm>

#include "commands/maker_codec.h"
#include "commands/packet.h"
#include "commands/packet_access.h"
#include "link/status_texts.h"

namespace velto {
namespace {

// Setting special download mode gets one attempt of 1 s; the query also gets one attempt but waits
// 10 s.
constexpr std::uint32_t kSpecialDlTimeoutMs = 1000;
constexpr std::uint32_t kSpecialDlQueryTimeoutMs = 10000;
constexpr std::uint8_t kAutoRunAttempts = 2;
constexpr std::uint32_t kAutoRunTimeoutMs = 5100;
// The A5 state query and every NV backup and calibration-mode command share these two attempts of
// 5 s each.
constexpr std::uint8_t kBoardAttempts = 2;
constexpr std::uint32_t kBoardTimeoutMs = 5000;
constexpr std::uint8_t kDeviceBlockAttempts = 3;
constexpr std::uint32_t kDeviceBlockTimeoutMs = 5000;
constexpr std::uint8_t kMacAttempts = 3;
constexpr std::uint32_t kMacTimeoutMs = 3000;
// A router busy with its NV backup is asked again at once; one that never finishes must not
// hold the tool forever. A large backup takes well under a minute.
constexpr std::uint32_t kCalItemsBusyWindowMs = 180000;

// A failure text is made by link::FormatSentence, which puts a reason in place of %s, e.g. "more
// than 50 items in one batch".
constexpr const char* kValueSentence = "Cannot get value from the mobile, Since %s";
constexpr const char* kAutoRunSentence = "AutoRun Action fail, Since %s";

// Selectors 0 to 3 pick the maker's own MAC commands. A uint32 selector such as 0xFFFFFFFF becomes
// negative when cast to int, so it falls through to the NV item path and is then refused there as
// too large.
bool IsMakerSelector(int selector) {
  return selector >= 0 && selector <= 3;
}

// Sends a maker request and checks the status byte of its reply.
bool MakerStatusCommand(CPacket& packet, const std::vector<std::uint8_t>& request,
                        std::uint8_t attempts, std::uint32_t timeout_ms, const char* sentence,
                        std::uint8_t wanted_status) {
  using commands::PacketAccess;
  // QuerySpecialDLMode passes no sentence, so a failed exchange goes through plain Exchange with
  // no formatted sentence. The other callers report it through ExchangeOrFail with their own
  // sentence.
  const bool exchanged =
      sentence != nullptr
          ? PacketAccess::ExchangeOrFail(packet, LinkMode::RawDiag, request, attempts, timeout_ms,
                                         sentence)
          : PacketAccess::Exchange(packet, LinkMode::RawDiag, request, attempts, timeout_ms);
  if (!exchanged) return false;
  // Every request passed in starts with its four-byte maker header, which the reply must echo.
  // StatusByte gives nothing for a missing header or a reply without byte 4, and nothing never
  // equals wanted_status. A wrong status returns false without calling Fail.
  maker::Header header{};
  std::copy_n(request.begin(), header.size(), header.begin());
  return maker::StatusByte(PacketAccess::ReplyPayload(packet), header) == wanted_status;
}

// The NV status is not looked at; only WriteNvItem's own result counts.
bool WriteMacToNvItem(CPacket& packet, std::uint16_t item, const std::array<std::uint8_t, 6>& mac) {
  std::uint16_t status = 0;
  return packet.WriteNvItem(item, maker::MacToNvData(item, mac), status);
}

}  // namespace

// The value byte is 1 for on and 0 for off, and a reply status of 0 counts as success.
bool CPacket::SetSpecialDLMode(bool on) {
  return MakerStatusCommand(*this, maker::BuildHeaderByte(maker::kSpecialDlMode, on ? 1 : 0), 1,
                            kSpecialDlTimeoutMs, "Cannot Set Special DL mode , Since %s", 0);
}

// The query sends kSpecialDlQuery (2) as the value byte and succeeds only on status 0.
bool CPacket::QuerySpecialDLMode() {
  return MakerStatusCommand(*this,
                            maker::BuildHeaderByte(maker::kSpecialDlMode, maker::kSpecialDlQuery),
                            1, kSpecialDlQueryTimeoutMs, nullptr, 0);
}

bool CPacket::AutoRunAction(bool on) {
  if (!ExchangeOrFail(LinkMode::RawDiag, maker::BuildHeaderByte(maker::kAutoRun, on ? 1 : 0),
                      kAutoRunAttempts, kAutoRunTimeoutMs, kAutoRunSentence)) {
    return false;
  }
  const auto reply = ReplyPayload();
  // All four header bytes must match kAutoRun.
  if (!maker::HasHeader(reply, maker::kAutoRun)) {
    return Fail(link::FormatSentence(kAutoRunSentence, "return cmd code is not 4B 3D 00 00!"));
  }
  // A reply of exactly the four header bytes gives no status. That is neither 0 nor 1, so it is
  // reported as a wrong status value.
  const auto status = maker::StatusByte(reply, maker::kAutoRun);
  if (status == std::uint8_t{0}) return true;
  if (status == std::uint8_t{1}) {
    return Fail(link::FormatSentence(kAutoRunSentence, "return status = 0x01!"));
  }
  return Fail(link::FormatSentence(kAutoRunSentence, "return wrong status value!"));
}

// Unlike the other maker commands, this one wants status 1.
bool CPacket::QueryA5State() {
  return MakerStatusCommand(*this, maker::BuildHeaderOnly(maker::kA5State), kBoardAttempts,
                            kBoardTimeoutMs, nullptr, 1);
}

// An oversized length is refused before any traffic. On success only the first `length` bytes of
// data are written.
bool CPacket::ReadDeviceBlock(std::span<std::uint8_t> data, std::size_t length) {
  if (length > data.size()) {
    SetLastError("the partition table does not fit the buffer given for it");
    return false;
  }
  // This exchange uses LinkMode::Diag, not RawDiag like the other maker commands.
  if (!Exchange(LinkMode::Diag, maker::BuildHeaderOnly(maker::kDeviceBlock), kDeviceBlockAttempts,
                kDeviceBlockTimeoutMs)) {
    return false;
  }
  const auto block = maker::ParseDeviceBlock(ReplyPayload(), length);
  if (!block) return false;
  std::copy(block->begin(), block->end(), data.begin());
  return true;
}

// More than 50 is refused without traffic. The request always carries all 50 slots of the batch.
bool CPacket::CalItemsStart(bool more, std::uint16_t count, const CalItemsBatch& batch) {
  if (count > kCalItemsBatchSize) {
    return Fail(link::FormatSentence(kValueSentence, "more than 50 items in one batch"));
  }
  return MakerStatusCommand(*this, maker::BuildCalItemsStart(more, count, batch), kBoardAttempts,
                            kBoardTimeoutMs, kValueSentence, 0);
}

bool CPacket::CalItemsStatus(CalItemsStatusRecord& record) {
  // Cleared first, so a failure before any parsed reply leaves zeros.
  record = {};
  const auto request = maker::BuildHeaderOnly(maker::kCalItemsStatus);
  // Each pass is one full exchange of up to two 5 s attempts, and there is no pause between
  // passes. The deadline is checked only after a busy reply, so the last exchange can end past the
  // window.
  const std::uint64_t window = clock().Scaled(kCalItemsBusyWindowMs);
  const std::uint64_t start = clock().NowMs();
  for (;;) {
    if (!ExchangeOrFail(LinkMode::RawDiag, request, kBoardAttempts, kBoardTimeoutMs,
                        kValueSentence)) {
      return false;
    }
    const auto poll = maker::ParseCalItemsStatus(ReplyPayload());
    if (!poll) return false;
    // Busy means reply byte 4 is 0 and the status is 5. Any other reply ends the loop, and a
    // nonzero status returns false without Fail, leaving the status and values in record for the
    // caller.
    if (!poll->busy) {
      record = poll->record;
      return record.status == 0;
    }
    // NowMs never runs backwards past start here, so the unsigned difference is the elapsed time.
    if (clock().NowMs() - start > window) {
      record = poll->record;
      return Fail(link::FormatSentence(kValueSentence, "the Phone stayed busy"));
    }
  }
}

bool CPacket::CalItemsRestore() {
  return MakerStatusCommand(*this, maker::BuildHeaderOnly(maker::kCalItemsRestore), kBoardAttempts,
                            kBoardTimeoutMs, kValueSentence, 0);
}

bool CPacket::CalModeOff() {
  return MakerStatusCommand(*this, maker::BuildHeaderOnly(maker::kCalModeOff), kBoardAttempts,
                            kBoardTimeoutMs, kValueSentence, 0);
}

bool CPacket::CalModeOn() {
  return MakerStatusCommand(*this, maker::BuildHeaderOnly(maker::kCalModeOn), kBoardAttempts,
                            kBoardTimeoutMs, kValueSentence, 0);
}

bool CPacket::ReadMac(std::uint32_t selector, std::string& text) {
  // Cleared first, so every failure leaves the text empty.
  text.clear();
  if (IsMakerSelector(static_cast<int>(selector))) {
    const int s = static_cast<int>(selector);
    if (!ExchangeOrFail(LinkMode::RawDiag, maker::BuildReadMac(s), kMacAttempts, kMacTimeoutMs,
                        "cannot read mac, since %s")) {
      return false;
    }
    const auto mac = maker::ParseReadMac(s, ReplyPayload());
    if (!mac) return false;
    text = maker::MacToText(*mac);
    return true;
  }
  // Any other selector is an NV item number. For example, 447 reads item 447 and reverses its
  // first six bytes, while 70000 is refused without traffic.
  if (selector > 0xFFFF) {
    return Fail(link::FormatSentence("cannot read mac, since %s", "no NV item has that number"));
  }
  const auto item = static_cast<std::uint16_t>(selector);
  NvData data{};
  std::uint16_t status = 0;
  if (!ReadNvItem(item, data, status)) return false;
  text = maker::MacToText(maker::MacFromNvData(item, data));
  return true;
}

bool CPacket::WriteMac(std::uint32_t selector, const std::string& text,
                       std::string& fallback_text) {
  constexpr const char* kSentence = "cannot write mac, since %s";
  const MacBytes mac = maker::MacFromText(text);
  if (selector == maker::kMacNvFallbackSelector) {
    if (fallback_text.empty()) return WriteMacToNvItem(*this, maker::kMacNvFallbackSelector, mac);
    // Firmware without the maker's MAC command answers "Bad command": use the NV item instead.
    if (!ExchangeOrFail(LinkMode::RawDiag, maker::BuildWriteMac(0, mac), kMacAttempts,
                        kMacTimeoutMs, kSentence)) {
      return false;
    }
    // Any reply that does not start with the Bad Command code is judged as an answer to maker
    // selector 0.
    if (ReplyPayload().empty() || ReplyPayload()[0] != maker::kDiagBadCommand) {
      return maker::IsWriteMacAccepted(0, ReplyPayload());
    }
    fallback_text.clear();
    return WriteMacToNvItem(*this, maker::kMacNvFallbackSelector, mac);
  }
  if (IsMakerSelector(static_cast<int>(selector))) {
    const int s = static_cast<int>(selector);
    return ExchangeOrFail(LinkMode::RawDiag, maker::BuildWriteMac(s, mac), kMacAttempts,
                          kMacTimeoutMs, kSentence) &&
           maker::IsWriteMacAccepted(s, ReplyPayload());
  }
  // A selector from 4 to 0xFFFF is written as that NV item; item 447 gets its bytes reversed.
  if (selector > 0xFFFF) return Fail(link::FormatSentence(kSentence, "no NV item has that number"));
  return WriteMacToNvItem(*this, static_cast<std::uint16_t>(selector), mac);
}

}  // namespace velto
