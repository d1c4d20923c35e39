/*
 * The flash programmer that runs in the router's RAM, as a host sees it. Handle answers framed
 * requests: hello has to come first, and only nop and reset are accepted before it. After that
 * come the partition table, opening a partition (which erases it), plain writes and close.
 * Requests 0x28 and 0x1D start a block transfer: StartTransfer and ReadyReport set the per-block
 * counters, and the router then passes raw line bytes to FeedRaw for as long as WantsRaw holds.
 * FeedRaw writes data straight into s_.flash[partition_] and gathers the check bytes in tail_.
 * FinishBlock then either acknowledges the block and moves on, or undoes it through overwritten_
 * and asks for the same block again.
 */
#include "sim/programmer.h"

#include <algorithm>
#include <cctype>

#include "link/crc16.h"

namespace velto::sim {
namespace {

// A hello must carry exactly these 32 bytes at offsets 1 to 32; the reply carries kTargetMagic
// instead.
const std::string kHostMagic = "QCOM fast download protocol host";
const std::string kTargetMagic = "QCOM fast download protocol targ";
const std::string kFlashId = "SIM NAND 2Gbit (MDM9x15)";
constexpr std::uint32_t kErrInvalidCommand = 5;
constexpr std::uint32_t kErrInvalidLength = 3;
constexpr std::uint32_t kErrOutOfSequence = 15;
constexpr std::uint32_t kErrIncompatible = 17;
// Block sizes cap each block of a transfer, and the last block takes whatever remains. For
// example, a checksummed transfer of 300000 bytes arrives as blocks of 131072, 131072 and 37856
// bytes.
constexpr std::uint32_t kChecksumBlock = 131072;
constexpr std::uint32_t kCrcBlock = 33554432;
constexpr std::uint32_t kAckStep = 32768;  // checksummed blocks: one acknowledgement per 32 KiB
// CRC blocks are acknowledged once per 128 KiB, checksummed ones once per kAckStep.
constexpr std::uint32_t kCrcAckStep = 131072;
// Bounds both the end of a plain write and the length of a block transfer (512 MiB).
constexpr std::uint64_t kMaxPartition = 512ull << 20;
// The boot-image check runs after the close has been answered; its log follows this much later.
constexpr std::uint32_t kFlashCheckMs = 2000;

// A checksummed block's sum grows as its bytes arrive: the sum of little-endian 32-bit words is
// the sum of every byte shifted by its place in its word, so a read that ends inside a word does
// not matter, and the last short word's missing bytes count as zero. `at` is the place of the
// first byte in the block.
std::uint32_t AddToChecksum(std::uint32_t sum, std::size_t at, std::span<const std::uint8_t> b) {
  // Each byte's weight comes from its place in the whole block, not in this read, so successive
  // calls continue one word-wise sum, which wraps modulo 2^32.
  const auto shifted = [&](std::size_t i) {
    return static_cast<std::uint32_t>(b[i]) << (8 * ((at + i) % 4));
  };
  std::size_t i = 0;
  // Leading bytes up to the next word boundary take their shifted place. With at = 2, the first
  // two bytes are shifted by 16 and 24.
  for (; i < b.size() && (at + i) % 4 != 0; ++i) sum += shifted(i);
  // Whole aligned words are assembled little-endian and added in one step.
  for (; i + 4 <= b.size(); i += 4) {
    sum += static_cast<std::uint32_t>(b[i]) | static_cast<std::uint32_t>(b[i + 1]) << 8 |
           static_cast<std::uint32_t>(b[i + 2]) << 16 | static_cast<std::uint32_t>(b[i + 3]) << 24;
  }
  // A trailing partial word is added byte by byte. Three bytes at a boundary take shifts 0, 8 and
  // 16, and the next call, whose at is three further on, gives the fourth byte shift 24.
  for (; i < b.size(); ++i) sum += shifted(i);
  return sum;
}

}  // namespace

// Every programmer error has the same shape: 0x0D, the 32-bit code, the text "error" and a zero
// byte.
Outcome Programmer::Error(std::uint32_t code, std::string name) {
  Outcome o{std::move(name)};
  o.replies.push_back(Out{0x0D}.le32(code).text("error").u8(0).take());
  return o;
}

// Any gap between the partition's end and offset is filled with 0xFF. Existing bytes are then
// overwritten and the rest is appended. For example, a 10-byte partition written with 5 bytes at
// offset 8 gets bytes 8 and 9 replaced and 3 bytes appended, giving 13 bytes.
void Programmer::WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) {
  Bytes& part = s_.flash[partition_];
  const auto at = static_cast<std::size_t>(offset);
  if (part.size() < at) part.resize(at, 0xFF);
  const std::size_t overlap = std::min(data.size(), part.size() - at);
  std::copy(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(overlap),
            part.begin() + static_cast<std::ptrdiff_t>(at));
  // Appending does not fill the new bytes first, which matters for a block at a time.
  part.insert(part.end(), data.begin() + static_cast<std::ptrdiff_t>(overlap), data.end());
  // Marks the session as reflashed; UndoBlock puts back the value this had before the block.
  s_.reflashed_this_session = true;
}

Outcome Programmer::Handle(const Bytes& req) {
  // Checked first, because every later path reads req[0].
  if (req.empty()) return Error(kErrInvalidLength, "empty");
  In in(req);
  const std::uint8_t code = req[0];
  auto out_of_sequence = [&](const std::string& what) {
    Outcome o = Error(kErrOutOfSequence, what + " out of sequence");
    // A host that does not know yet what answers asks for the DIAG status or the maker's state
    // first, as the tool does on its way into the programmer: refused, but no fault of the host.
    const bool probing = !hello_ && (code == 0x0C || code == 0x4B);
    if (!probing) o.violations.push_back(what + " before " + (hello_ ? "an open image" : "hello"));
    return o;
  };
  // Any other command before hello is refused; out_of_sequence records a violation unless the host
  // is only probing.
  if (code != 0x01 && code != 0x09 && code != 0x0B && !hello_) {
    return out_of_sequence("command " + std::to_string(code));
  }
  switch (code) {
    case 0x01: {
      // Needs at least 36 bytes with the magic at 1 to 32; the bytes after the magic are not
      // examined.
      if (req.size() < 36 || std::string(req.begin() + 1, req.begin() + 33) != kHostMagic) {
        return Error(kErrIncompatible, "hello (bad magic)");
      }
      hello_ = true;
      Outcome o{"hello"};
      o.replies.push_back(Out{0x02}
                              .text(kTargetMagic)
                              .u8(2)
                              .u8(2)
                              .le32(1024)
                              .le32(0)
                              .u8(static_cast<std::uint32_t>(kFlashId.size()))
                              .text(kFlashId)
                              .le16(0x20)
                              .le16(0x80)
                              .take());
      return o;
    }
    case 0x17:
      if (req.size() != 2) return Error(kErrInvalidLength, "security mode (bad length)");
      return Outcome{"security mode " + std::to_string(req[1]), {{0x18}}};
    case 0x19: {
      if (req.size() < 3) return Error(kErrInvalidLength, "partition table (short)");
      // With req[1] equal to 1, a table that differs from the stored one replaces it.
      const bool override_flag = req[1] == 1;
      Bytes table(req.begin() + 2, req.end());
      Outcome o{"partition table"};
      // A differing table without the override is answered with 0x1A 0x01 and the stored table
      // stays. A first table, when none is stored, is always taken.
      if (!s_.partition_table.empty() && table != s_.partition_table && !override_flag) {
        o.name += " differs: override needed";
        o.replies.push_back({0x1A, 0x01});
        return o;
      }
      // Sending the same table again leaves table_replaced alone.
      if (table != s_.partition_table) {
        s_.table_replaced = true;
        s_.partition_table = std::move(table);
      }
      o.replies.push_back({0x1A, 0x00});
      return o;
    }
    case 0x1B: {
      if (req.size() < 2) return Error(kErrInvalidLength, "open multi-image (short)");
      auto name = in.cstr(2);
      // Without a name string from byte 2 on, the partition is named after req[1]; a request 1B 05
      // with no string opens "type-5".
      partition_ = name ? *name : "type-" + std::to_string(req[1]);
      if (partition_.empty() || partition_.size() > 64)
        return Error(kErrInvalidLength, "open multi-image (bad name)");
      image_open_ = true;
      image_bytes_ = 0;
      // flash_order keeps the order in which partitions were first opened, and reopening one does
      // not add it twice.
      if (!s_.flash.count(partition_)) s_.flash_order.push_back(partition_);
      s_.flash[partition_].clear();  // opening a partition erases it
      return Outcome{"open multi-image " + partition_, {{0x1C, 0x00}}};
    }
    case 0x07: {
      auto address = in.le32(1);
      if (!address || req.size() < 6) return Error(kErrInvalidLength, "write (short)");
      if (!image_open_) return out_of_sequence("write");
      // The address comes from bytes 1 to 4 and the data from byte 5 on. Address 536870900 with 20
      // data bytes ends at 536870920, past 512 MiB, and is refused.
      if (*address + req.size() - 5 > kMaxPartition)
        return Error(kErrInvalidLength, "write beyond flash");
      WriteAt(*address, in.from(5));
      return Outcome{"write at " + std::to_string(*address), {Out{0x08}.le32(*address).take()}};
    }
    case 0x09:
      // The nop reply echoes every byte after the command code.
      return Outcome{"nop", {Out{0x0A}.bytes(in.from(1)).take()}};
    case 0x0B: {
      Outcome o{"reset", {{0x0C}}};
      // The router acts on kProgrammerReset after sending the reply: it applies the reflash and
      // leaves for normal mode.
      o.next = Next::kProgrammerReset;
      return o;
    }
    case 0x15: {
      if (!image_open_) return out_of_sequence("close");
      image_open_ = false;
      Outcome o{"close " + partition_, {{0x16}}};
      std::string upper = partition_;
      // Upper-casing makes the match ignore case, so "appsbl" is caught as well.
      std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
      // The application boot loader's check prints its verdict on the line some time after the
      // close, so a host that reads the close reply does not swallow it. A "scfled step" line
      // names the step that failed; a good image prints only the success and the last log step.
      if (s_.a5_state == 1 && (upper.find("APPSBL") != std::string::npos ||
                               upper.find("APPSBOOT") != std::string::npos)) {
        // The delayed log is scheduled only when s_.a5_state is 1 and the name contains APPSBL or
        // APPSBOOT; any other close prints nothing later. A kFlashLogFail fault, taken once,
        // chooses the failing text.
        o.later =
            Out{}
                .text(faults_.Take(Fault::Kind::kFlashLogFail) ? "scfled step1\r\nscfled step3\r\n"
                                                               : "scfled succss\r\nlog step8\r\n")
                .take();
        o.later_ms = kFlashCheckMs;
      }
      return o;
    }
    case 0x28:
    case 0x1D: {
      auto length = in.be32(5);
      // The request must be exactly 10 bytes, with the length big-endian at offsets 5 to 8; bytes
      // 1 to 4 are not read here.
      if (!length || req.size() != 10)
        return Error(kErrInvalidLength, "block transfer (bad length)");
      if (!image_open_) return out_of_sequence("block transfer");
      if (*length > kMaxPartition) return Error(kErrInvalidLength, "block transfer beyond flash");
      // 0x28 selects the word-sum check with 4 check bytes, and 0x1D the CRC with 2.
      return StartTransfer(code == 0x28 ? Transfer::kChecksum : Transfer::kCrc, *length,
                           code == 0x28 ? "checksummed transfer" : "crc transfer");
    }
    default:
      return Error(kErrInvalidCommand, "unknown command " + std::to_string(code));
  }
}

// Starts the transfer at offset 0. A zero length sends no ready report and never enters raw mode.
Outcome Programmer::StartTransfer(Transfer kind, std::uint32_t length, const std::string& name) {
  transfer_ = kind;
  transfer_length_ = length;
  transfer_offset_ = 0;
  Outcome o{name + " of " + std::to_string(length) + " bytes"};
  if (length == 0) {
    transfer_ = Transfer::kNone;
    return o;
  }
  Bytes& part = s_.flash[partition_];
  // Reserving the full length up front keeps the many small appends of FeedRaw from reallocating
  // the partition.
  part.reserve(std::max<std::size_t>(part.capacity(), length));
  Outcome ready = ReadyReport();
  o.replies = std::move(ready.replies);
  return o;
}

Outcome Programmer::ReadyReport() {
  const std::uint32_t block = transfer_ == Transfer::kChecksum ? kChecksumBlock : kCrcBlock;
  block_data_ =
      static_cast<std::size_t>(std::min<std::uint64_t>(block, transfer_length_ - transfer_offset_));
  // The block's data is the smaller of the block size and what remains, plus 4 checksum or 2 CRC
  // bytes. A CRC transfer of 1000 bytes therefore expects 1002 raw bytes.
  raw_expected_ = block_data_ + (transfer_ == Transfer::kChecksum ? 4 : 2);
  received_ = 0;
  tail_size_ = 0;
  crc_ = link::kCrcInit;
  sum_ = 0;
  const Bytes& part = s_.flash[partition_];
  // The size and the reflash flag are captured before any byte of the block lands, so UndoBlock
  // can restore both.
  old_size_ = part.size();
  was_reflashed_ = s_.reflashed_this_session;
  overwritten_.clear();
  const std::uint8_t code = transfer_ == Transfer::kChecksum ? 0x29 : 0x1E;
  // The ready report is 0x29 or 0x1E followed by 01 00 00 00; FinishBlock reuses the same prefix
  // with its own status bytes.
  return Outcome{"ready", {{code, 0x01, 0x00, 0x00, 0x00}}};
}

// Copies the saved bytes back at the block's start and then truncates whatever the block appended
// beyond old_size_.
void Programmer::UndoBlock() {
  Bytes& part = s_.flash[partition_];
  std::copy(overwritten_.begin(), overwritten_.end(),
            part.begin() + static_cast<std::ptrdiff_t>(transfer_offset_));
  if (part.size() > old_size_) part.resize(old_size_);
  s_.reflashed_this_session = was_reflashed_;
}

std::size_t Programmer::FeedRaw(std::span<const std::uint8_t> bytes, std::vector<Outcome>& out) {
  // Takes no more than the block still lacks, counting data and check bytes; the rest of the read
  // is left for the caller to route elsewhere.
  const std::size_t n = std::min(bytes.size(), raw_expected_ - received_ - tail_size_);
  // Once the image's raw byte count reaches after_bytes, the fault fires once. Only the current
  // block is undone and earlier accepted blocks stay in flash. Raw mode ends, and every byte of
  // this read is reported as consumed, so none reaches the deframer.
  if (const Fault* crash = faults_.Peek(Fault::Kind::kResetMidImage);
      crash && image_bytes_ + n >= crash->after_bytes) {
    faults_.Take(Fault::Kind::kResetMidImage);
    UndoBlock();
    Outcome o{"restart in the middle of " + partition_};
    o.next = Next::kCrashToBootLoader;
    raw_expected_ = 0;
    transfer_ = Transfer::kNone;
    out.push_back(std::move(o));
    return bytes.size();
  }
  // The first bytes up to the end of the block's data are data; any further bytes of n are check
  // bytes.
  const std::size_t data = std::min(n, block_data_ - received_);
  const auto chunk = bytes.first(data);
  // What the chunk replaces is kept as it arrives (the chunks of a block come in order), so the
  // block's end costs no copy of the whole block.
  const auto at = static_cast<std::size_t>(transfer_offset_) + received_;
  // Only bytes below old_size_ existed before the block; anything past them was appended and is
  // removed by truncation instead.
  if (old_size_ > at) {
    const Bytes& part = s_.flash[partition_];
    const auto from = part.begin() + static_cast<std::ptrdiff_t>(at);
    overwritten_.insert(overwritten_.end(), from,
                        from + static_cast<std::ptrdiff_t>(std::min(data, old_size_ - at)));
  }
  WriteAt(at, chunk);
  if (transfer_ == Transfer::kCrc) crc_ = link::CrcUpdate(crc_, chunk);
  if (transfer_ == Transfer::kChecksum) sum_ = AddToChecksum(sum_, received_, chunk);
  received_ += data;
  // Check bytes go into tail_, which holds at most 4.
  for (std::size_t i = data; i < n; ++i) tail_[tail_size_++] = bytes[i];
  // Counts check bytes as well as data, which is why a rejected block subtracts both.
  image_bytes_ += n;
  // The block ends only when every data byte and every check byte has arrived.
  if (received_ + tail_size_ == raw_expected_) out.push_back(FinishBlock());
  return n;
}

Outcome Programmer::FinishBlock() {
  const bool checksum = transfer_ == Transfer::kChecksum;
  const std::uint8_t code = checksum ? 0x29 : 0x1E;
  In t(std::span<const std::uint8_t>(tail_).first(tail_size_));
  // The sum is compared as a little-endian 32-bit word, and the CRC as the ones' complement of the
  // running register, little-endian 16-bit.
  const bool good = checksum ? t.le32(0) == sum_ : t.le16(0) == static_cast<std::uint16_t>(~crc_);
  raw_expected_ = 0;
  // The slow-flash delay is handed to the router through TakeBlockDelay before it sends this
  // outcome.
  if (auto slow = faults_.Take(Fault::Kind::kSlowFlash)) block_delay_ms_ = slow->delay_ms;
  Outcome o;
  // The rejection fault is taken only when the check value was good, because || stops at a bad
  // check.
  const bool rejected = !good || faults_.Take(Fault::Kind::kRejectBlock).has_value();
  if (rejected) {
    o.name = std::string("block at ") + std::to_string(transfer_offset_) +
             (good ? " rejected (fault)" : " rejected: bad check value");
    // Only a bad check value counts as a host violation; a fault-made rejection does not.
    if (!good) o.violations.push_back(o.name);
    o.replies.push_back({code, 0x00, 0x00, 0x00, 0x00});
    UndoBlock();
    // transfer_offset_ is left where it was, so the fresh ready report asks for the same block
    // again.
    image_bytes_ -= block_data_ + tail_size_;
    Outcome ready = ReadyReport();
    o.replies.push_back(ready.replies.front());
    return o;
  }
  o.name = "block at " + std::to_string(transfer_offset_) + " accepted";
  o.replies.push_back({code, 0x00, 0x01, 0x00, 0x00});
  const std::uint64_t end = transfer_offset_ + block_data_;
  const std::uint32_t step = checksum ? kAckStep : kCrcAckStep;
  // One acknowledgement per step up to the block's end, with the last one capped. A 37856-byte
  // block at 262144 (step 32768) is acknowledged at 294912 and then 300000.
  for (std::uint64_t a = transfer_offset_ + step; a < end + step; a += step) {
    o.replies.push_back(Out{0x08}.le32(static_cast<std::uint32_t>(std::min(a, end))).take());
  }
  transfer_offset_ = end;
  // With data still left, the next ready report follows in the same outcome. Otherwise raw mode is
  // already off, since raw_expected_ was zeroed above.
  if (transfer_offset_ < transfer_length_) {
    o.replies.push_back(ReadyReport().replies.front());
  } else {
    transfer_ = Transfer::kNone;
  }
  return o;
}

}  // namespace velto::sim
