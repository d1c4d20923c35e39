#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "link/deframer.h"
#include "link/fixed_buffer.h"
#include "link/link_timing.h"
#include "link/serial.h"

namespace velto {

enum class LinkMode : int {
  Diag = 0,     // DIAG request, reply checked against the request's command code
  Dmss = 1,     // boot-loader download protocol
  Stream = 2,   // streaming download protocol of the flash programmer
  RawDiag = 3,  // DIAG bytes the command builds and reads itself
};

namespace link {

// What kind of failure the last failing exchange or command met, as a value a caller decides by
// (the sentence in LastError is for people).
enum class LinkFault {
  kNone,     // nothing failed since the exchange began
  kGone,     // the port failed the way a device that has left USB fails
  kSilent,   // nothing (or not all) could be sent, or no answer came in time
  kGarbled,  // an answer came that could not be read: framing, CRC, length, another item's
  kRefused,  // the router answered with a refusal (an error reply, a NAK, a bad status), or
             // the command itself refused what it was asked
};

// One channel's link to a router below its commands: the port, the framing and the
// request/reply transaction. What a reply means to the protocol that asked is the class above's
// to say (AcceptReply, InterpretStreamFrame); a failure leaves its reason in LastError().
class PacketLink : public CSerial {
 public:
  static constexpr std::size_t kMaxReply = 1024;
  // The largest payload the tool sends: a boot-loader write of 1024 data bytes (7 + 1024).
  static constexpr std::size_t kMaxPayload = 1031;
  static constexpr std::size_t kTxCapacity = 2 * (kMaxPayload + 2) + 2;

  PacketLink(platform::SerialPorts& ports, const platform::Clock& clock);

  const std::string& LastError() const { return last_error_; }
  LinkFault LastFault() const { return fault_; }

  // When replies count as complete (fast by default); a setting, the same for every command.
  void SetLinkTiming(LinkTiming timing) { timing_ = timing; }
  LinkTiming link_timing() const { return timing_; }

  // --- framing ---
  std::size_t EncodeFrame();
  bool DecodeReply();
  bool DecodeStreamReplies();
  bool ReadStreamFrame();
  // Waits at most `ms` for more of the programmer's stream: returns at once while bytes of an
  // earlier read are still staged, else as soon as input arrives. True when there is more to read.
  bool WaitForStreamInput(std::uint32_t ms);

  // --- transaction ---
  void ResetExchange();
  bool Transact(std::uint8_t attempts, std::uint32_t timeout_ms);
  bool TransactOnce(std::uint32_t timeout_ms);

  std::uint16_t raw_received_length() const { return raw_rx_length_; }
  std::uint8_t reply_code() const { return reply_code_; }

 protected:
  // How the protocol of `mode` judges a reply that unframed correctly (its payload without the
  // CRC); false with a reason in LastError for a refusal. Every reply is accepted by default.
  virtual bool AcceptReply(LinkMode mode, std::span<const std::uint8_t> payload);
  // One good frame of the programmer's stream; false with a reason for a frame that reports an
  // error.
  virtual bool InterpretStreamFrame(std::span<const std::uint8_t> frame);
  // A new read of the programmer's stream begins: what the last one reported is forgotten.
  virtual void BeginStreamRead() {}

  // Puts a request payload into the transmit buffer for the given link mode. A payload larger
  // than any the router accepts is refused with a reason in LastError.
  bool LoadRequest(LinkMode mode, std::span<const std::uint8_t> payload);
  // The unframed reply without its CRC, valid after a successful decode in any mode.
  std::span<const std::uint8_t> ReplyPayload() const;
  // The first half of every command: reset the exchange, load the request, transact.
  bool Exchange(LinkMode mode, std::span<const std::uint8_t> request, std::uint8_t attempts,
                std::uint32_t timeout_ms);
  // The same; on failure LastError becomes `sentence` (one "%s") around the exchange's reason.
  bool ExchangeOrFail(LinkMode mode, std::span<const std::uint8_t> request, std::uint8_t attempts,
                      std::uint32_t timeout_ms, const char* sentence);
  // Makes `sentence` the new LastError and returns false: a command's failure in one line. The
  // fault stays what the exchange met when it already failed (a sentence around its reason);
  // otherwise the command refused.
  bool Fail(std::string sentence);
  bool Fail(LinkFault fault, std::string sentence);
  void SetLastError(std::string text) { last_error_ = std::move(text); }
  // Writes raw, unframed bytes (Sahara) and reads what is pending.
  std::size_t WriteRaw(std::span<const std::uint8_t> data) { return WritePort(data); }
  std::span<const std::uint8_t> received() const { return rx_.bytes(); }
  // Puts an already complete frame into the transmit buffer (pipelined stream writes).
  bool LoadFrame(std::span<const std::uint8_t> frame);
  std::span<const std::uint8_t> transmit_frame() const { return tx_.bytes(); }
  // The receive buffer for commands that read unframed packets themselves (Sahara): emptied, and
  // `count` more bytes read from the port onto its end (never past kMaxReply); returns how many.
  void ClearReceived() { rx_.Clear(); }
  std::size_t ReadMoreRaw(std::size_t count);
  // Reads what arrives within the port's read time-out (at most 1024 bytes) into the receive
  // buffer, unframed and undecoded.
  std::size_t ReadPending();

 private:
  enum class Collected { kNothing, kTooLong, kBytes };

  // Interprets one frame closed by the streaming deframer; false for a broken frame.
  bool InterpretClosedFrame(const Frame& frame, int& good_frames);
  // Feeds bytes to the streaming deframer and interprets every frame they close.
  bool DecodeStreamBytes(std::span<const std::uint8_t> bytes, int& good_frames);
  bool WaitForStableInput(std::uint32_t timeout_ms, std::uint32_t first_sleep_ms,
                          std::uint32_t between_sleep_ms, std::size_t& pending,
                          std::uint64_t& elapsed);
  // Collects a reply into the receive buffer by the link timing: `settle_ms` is the polled rule's
  // interval, `first_sleep_ms` its extra first sleep (literal only), `several` whether the reply
  // may be several frames.
  Collected CollectReply(std::uint32_t timeout_ms, std::uint32_t first_sleep_ms,
                         std::uint32_t settle_ms, bool several, std::uint64_t& elapsed);
  Collected CollectFast(std::uint32_t timeout_ms, std::uint32_t settle_ms, bool several,
                        std::uint64_t& elapsed);
  Collected CollectLiteral(std::uint32_t timeout_ms, std::uint32_t first_sleep_ms,
                           std::uint32_t settle_ms, std::uint64_t& elapsed);
  // The reason an exchange got no reply: the port is gone, or the router kept silent.
  bool FailNoReply();
  bool SendFrame();

  LinkMode link_mode_ = LinkMode::Diag;
  LinkTiming timing_ = LinkTiming::kFast;

  FixedBuffer<kMaxPayload> request_;  // the unframed payload of the request
  FixedBuffer<kTxCapacity> tx_;       // the frame as sent
  FixedBuffer<kMaxReply + 1> rx_;
  std::uint16_t raw_rx_length_ = 0;
  std::size_t unframed_length_ = 0;  // payload plus CRC after a decode
  std::uint8_t reply_code_ = 0;

  FixedBuffer<kMaxReply> staging_;
  std::size_t staged_position_ = 0;
  // Keeps a streaming reply cut by a read boundary until the rest of it arrives.
  Deframer stream_deframer_;

  std::string last_error_;
  LinkFault fault_ = LinkFault::kNone;
};

}  // namespace link
}  // namespace velto
