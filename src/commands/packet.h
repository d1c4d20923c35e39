#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "link/packet_link.h"

namespace velto {

inline constexpr std::size_t kNvDataSize = 128;
using NvData = std::array<std::uint8_t, kNvDataSize>;

inline constexpr int kVersionSlots = 9;
inline constexpr std::size_t kVersionTextMax = 30;
// The nine software version texts of a router (slots 1 to 9 at index 0 to 8), each at most 30
// characters; slots a reply does not fill are empty.
using SoftwareVersions = std::array<std::string, kVersionSlots>;

inline constexpr std::size_t kMaxStreamAcks = 64;
struct StreamAcks {
  std::uint8_t count = 0;
  std::array<std::uint32_t, kMaxStreamAcks> addresses{};
};

// The code and the four bytes after it of the last reply to a maker streaming request.
struct StreamMakerReply {
  std::uint8_t code = 0;
  std::array<std::uint8_t, 4> bytes{};  // status, third byte, two more
};

inline constexpr std::size_t kCalItemsBatchSize = 50;
inline constexpr std::uint32_t kCalItemsEmptySlot = 0xFFFFFFFF;
// Up to 50 NV item numbers for the router's own NV backup; slots after the last item hold
// kCalItemsEmptySlot.
using CalItemsBatch = std::array<std::uint32_t, kCalItemsBatchSize>;

// Records of the command codecs (commands/*_codec.h).
struct DmssParameters;
struct SaharaHello;
struct SaharaReadData;
struct CalItemsStatusRecord;

namespace commands {
struct PacketAccess;
}

// The service programming code is a setting, not a constant of the command.
inline constexpr const char* kDefaultServiceProgrammingCode = "000000";

// One channel's link to a router with every device command. Each command resets the exchange,
// sets the link mode, builds its request, transacts and parses the reply; a failure leaves its
// reason in LastError().
class CPacket : public link::PacketLink {
  // Sends caller-built DIAG bytes through the exchange (RawTransfer).
  friend class CBIWcdmaQualcommService;

 public:
  static constexpr std::size_t kHelloDataMax = 100;

  CPacket(platform::SerialPorts& ports, const platform::Clock& clock);

  // The six-digit service programming code sent by SendSpc (one value for every channel).
  bool SetServiceProgrammingCode(const std::string& code);
  const std::string& service_programming_code() const { return spc_; }

  // --- DIAG identity, status and NV items (commands/diag.cpp) ---
  bool GetEsn(std::uint32_t& esn);
  bool GetSoftwareVersions(SoftwareVersions& versions);
  bool ReadNvItem(std::uint16_t item, NvData& data, std::uint16_t& status);
  bool WriteNvItem(std::uint16_t item, const NvData& data, std::uint16_t& status);
  bool ReadImei(std::string& imei);
  bool PutPhoneOffline();
  bool ResetPhone();
  bool SwitchToDownloader();
  bool SendSpc();
  bool QueryModemState();
  bool GetDiagStatus();

  // --- boot-loader download (commands/dmss.cpp) ---
  bool DmssNop();
  // The caller's record is cleared when no answer other than a NAK arrives.
  bool GetFlashInfo(DmssParameters& parameters);
  // At most 1024 data bytes to the RAM address.
  bool DmssWrite32(std::span<const std::uint8_t> data, std::uint32_t address);
  bool DmssGo(std::uint16_t segment);

  // --- streaming download of the flash programmer (commands/stream.cpp) ---
  // Gives out the flash identifier of the hello reply (at most 100 bytes).
  bool StreamHello(std::vector<std::uint8_t>& data);
  bool StreamSecurityMode(std::uint8_t mode);
  // Sends the table (at most 1024 bytes); when the router keeps a different table and asks for
  // the override, sends it once more with the override set.
  bool StreamPartitionTable(bool override_table, std::span<const std::uint8_t> table);
  bool StreamOpenMultiImage(std::uint8_t type, std::span<const std::uint8_t> header = {});
  // Five tries, a second apart; at most 1024 data bytes.
  bool StreamWrite(std::uint32_t address, std::span<const std::uint8_t> data);
  bool StreamNop();
  bool StreamReset();
  bool StreamClose();
  // The maker's announce requests 0x1D and 0x28: written, not awaited.
  bool StreamSendRaw(std::uint8_t code, std::uint32_t value);
  // Puts a complete stream-write frame into the transmit buffer without sending it, and writes
  // the frame so built as it is (no purge), for writes kept in flight back to back.
  bool BuildStreamWriteFrame(std::uint32_t address, std::span<const std::uint8_t> data);
  bool WriteBuiltFrame();
  // A raw, unframed block of an image with its check bytes. With purge, pending input and output
  // are discarded first. A write the port takes only part of is completed once more after a short
  // pause; still short, the block fails ("Port Cannot Send desired data to the Phone").
  bool StreamSendBlock(std::span<const std::uint8_t> block, bool purge = true);
  // Decodes whatever is pending; the acknowledgement table then holds this read's blocks.
  bool DrainStreamReplies();
  // Polls for the maker report `code` with status 1 (ready).
  bool WaitStreamAck(std::uint8_t code);
  // Polls (units x 1000 times) for the maker report `code`: status 0 gives result 1 (accepted)
  // or 2 (rejected) and true; status 1 gives result 3 and false.
  bool WaitStreamReply(std::uint8_t code, int units, int& result);
  // Watches the programmer's log for up to 70 s: whether the written boot image was accepted.
  bool WaitFlashLog();

  // --- A flash programmer left waiting for a raw block (commands/raw_block_drain.cpp) ---
  // A programmer whose host died between a checksummed block's announcement and its bytes takes
  // everything that comes as block data, so it answers no request. Blocks of zeros carry a sum
  // of zero, which its check accepts: the image it was given is run to its end with zeros (a
  // repair rewrites every partition after this) and it reads frames again. True when it answered
  // the zeros and accepted them; false when nothing answered them (the router was waiting for no
  // block), a block of them was refused, or `max_bytes` went without the end. Ends with a flag
  // byte either way, so that a router that was not waiting reads the zeros as one bad frame.
  bool DrainRawBlocks(std::uint64_t max_bytes);

  // --- Sahara, unframed (commands/sahara.cpp) ---
  bool SaharaHelloResponse();
  // One unframed packet from the boot ROM into the receive buffer (see raw_packet()).
  bool ReadRaw();
  bool SaharaReadHello(SaharaHello& hello);
  // The next read-data request, which must be for image_id.
  bool SaharaNextRead(std::uint32_t image_id, SaharaReadData& request);
  // Image bytes for a read request, written raw after a purge.
  bool SaharaSendData(std::span<const std::uint8_t> data);
  bool SaharaDone();
  bool SaharaCheckEndOfImage(std::uint32_t image_id);
  std::span<const std::uint8_t> raw_packet() const { return received(); }

  // --- the router maker's subsystem commands (commands/maker.cpp) ---
  bool SetSpecialDLMode(bool on);
  bool QuerySpecialDLMode();
  bool AutoRunAction(bool on);
  bool QueryA5State();
  // The router's partition table: exactly `length` bytes into data (which must hold them).
  bool ReadDeviceBlock(std::span<std::uint8_t> data, std::size_t length);
  bool CalItemsStart(bool more, std::uint16_t count, const CalItemsBatch& batch);
  // Asks again while the router is busy, for a bounded time; true when the status is 0.
  bool CalItemsStatus(CalItemsStatusRecord& record);
  bool CalItemsRestore();
  bool CalModeOff();
  bool CalModeOn();
  // Selectors 0 to 3 are the maker's MAC commands; any other value is the NV item holding it.
  bool ReadMac(std::uint32_t selector, std::string& text);
  bool WriteMac(std::uint32_t selector, const std::string& text, std::string& fallback_text);

  // --- EFS2 files (commands/efs.cpp); paths over 60 bytes are refused without traffic ---
  bool EfsStat(const std::string& path, std::int32_t& error, std::uint32_t& mode,
               std::uint32_t& size);
  // fs 2 addresses the second file system.
  bool EfsOpen(const std::string& path, bool for_read, int fs, std::int32_t& fd);
  bool EfsFstat(std::int32_t fd, std::uint32_t& size);
  // Reads at most count bytes (count <= data.size()); length is what the router read.
  bool EfsRead(std::int32_t fd, std::uint32_t count, std::uint32_t offset, std::int32_t& length,
               std::span<std::uint8_t> data);
  // At most 512 bytes at offset of the open file.
  bool EfsWrite(std::uint32_t offset, std::span<const std::uint8_t> data);
  bool EfsClose();
  // A whole item file of at most data_length bytes.
  bool EfsGet(const std::string& path, std::uint32_t data_length, std::uint16_t sequence,
              std::vector<std::uint8_t>& data);
  bool EfsPut(const std::string& path, std::span<const std::uint8_t> data,
              std::uint16_t sequence = 0);
  // The most data one EfsPut to this path can carry.
  static std::size_t EfsPutCapacity(const std::string& path);

  // --- what the streaming replies left behind ---
  const StreamAcks& stream_acks() const { return acks_; }
  const StreamMakerReply& stream_maker_reply() const { return maker_reply_; }
  void ClearStreamMakerReply() { maker_reply_ = {}; }
  std::span<const std::uint8_t> hello_data() const { return {hello_data_.data(), hello_length_}; }
  int override_flag() const { return override_flag_; }

 protected:
  // The reply rules of the boot loader's and the programmer's protocols (reply_rules.cpp).
  bool AcceptReply(LinkMode mode, std::span<const std::uint8_t> payload) override;
  bool InterpretStreamFrame(std::span<const std::uint8_t> frame) override;
  void BeginStreamRead() override { acks_.count = 0; }

 private:
  // The command files' own helpers reach the exchange through this one door.
  friend struct commands::PacketAccess;

  bool AcceptDmssReply(std::span<const std::uint8_t> reply);
  bool AcceptStreamReply(std::span<const std::uint8_t> reply);

  std::string spc_ = kDefaultServiceProgrammingCode;
  int override_flag_ = 0;
  std::array<std::uint8_t, kHelloDataMax> hello_data_{};
  std::size_t hello_length_ = 0;
  StreamAcks acks_;
  StreamMakerReply maker_reply_;
};

}  // namespace velto
