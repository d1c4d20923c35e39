/*
 * Simulates two boot-ROM download protocols. DmssLoader answers one framed request at a time: it
 * collects write-32 payloads into RAM segments and accepts go only to an address inside one, which
 * hands the port to the programmer. SaharaRom is driven by raw bytes: Hello is sent first, Feed
 * buffers host bytes, and after the hello response RequestNext asks for the image piece by piece,
 * sized from its ELF headers, until it ends the image and, on the host's done, switches to the
 * programmer. phase_ decides whether incoming bytes are image data or a packet header.
 */
#include "sim/boot_loader.h"

#include <algorithm>

namespace velto::sim {
namespace {

constexpr std::uint8_t kAck = 0x02;
constexpr std::uint16_t kNakInvalidAddress = 2;
constexpr std::uint16_t kNakInvalidLength = 3;
constexpr std::uint16_t kNakTooShort = 4;
constexpr std::uint16_t kNakUnknownCommand = 6;
// Caps one write-32 payload; the same value is announced in the parameters reply.
constexpr std::uint32_t kMaxWrite = 1024;

constexpr std::uint32_t kSaharaHello = 1, kSaharaHelloResp = 2, kSaharaRead = 3,
                        kSaharaEndImage = 4, kSaharaDone = 5, kSaharaDoneResp = 6;
constexpr std::uint32_t kSaharaChunk = 4096;
// No programmer image is larger; a header that claims more is not one.
constexpr std::uint64_t kMaxImageSize = 64u << 20;

}  // namespace

// The error reply is 0x03 followed by the reason as big-endian 16 bits, e.g. reason 6 gives 03 00
// 06.
Outcome DmssLoader::Nak(std::uint16_t reason, std::string name) {
  Outcome o{std::move(name)};
  o.replies.push_back(Out{0x03}.be16(reason).take());
  return o;
}

Outcome DmssLoader::Handle(const Bytes& req) {
  if (req.empty()) return Nak(kNakTooShort, "empty");
  In in(req);
  switch (req[0]) {
    case 0x06:
      return Outcome{"nop", {{kAck}}};
    case 0x07: {
      Outcome o{"parameters"};
      // version 8, compatible 2, max write 1024, byte 7, flash size code 6 (8 MiB), type 0
      o.replies.push_back(Out{0x08, 0x08, 0x02}.le32(kMaxWrite).u8(0).u8(6).u8(0).take());
      return o;
    }
    case 0x0F: {
      auto address = in.be32(1);
      auto length = in.be16(5);
      // be16(5) succeeds only with at least 7 bytes, so req.size() - 7 below cannot wrap.
      if (!address || !length) return Nak(kNakTooShort, "write-32 (short)");
      // The declared length must equal the bytes after the 7-byte header, e.g. a 1031-byte request
      // must declare 1024.
      if (*length != req.size() - 7 || *length > kMaxWrite) {
        return Nak(kNakInvalidLength, "write-32 (length " + std::to_string(*length) + ")");
      }
      auto data = in.from(7);
      // Contiguous writes grow one segment; the programmer arrives in order.
      if (!ram_.empty() && ram_.back().address + ram_.back().data.size() == *address) {
        ram_.back().data.insert(ram_.back().data.end(), data.begin(), data.end());
      } else {
        ram_.push_back({*address, Bytes(data.begin(), data.end())});
      }
      // Sums accepted payload sizes, not distinct addresses.
      ram_bytes_ += data.size();
      return Outcome{"write-32 at " + std::to_string(*address), {{kAck}}};
    }
    case 0x05: {
      auto segment = in.be16(1);
      auto offset = in.be16(3);
      if (!segment || !offset || req.size() != 5) return Nak(kNakTooShort, "go (malformed)");
      // Segment times 65536 plus offset, e.g. 0x0020 and 0x0100 give 0x200100; computed in 64
      // bits.
      const std::uint64_t target = (static_cast<std::uint64_t>(*segment) << 16) + *offset;
      const bool loaded = std::any_of(ram_.begin(), ram_.end(), [&](const Segment& s) {
        return target >= s.address && target < s.address + s.data.size();
      });
      if (!loaded) return Nak(kNakInvalidAddress, "go to an address with nothing loaded");
      Outcome o{"go", {{kAck}}};
      o.next = Next::kToProgrammer;
      return o;
    }
    default:
      return Nak(kNakUnknownCommand, "unknown command");
  }
}

Outcome SaharaRom::Hello() {
  Outcome o{"sahara hello"};
  // The declared length 48 equals six 32-bit fields plus 24 zero bytes.
  o.raw.push_back(
      Out{}.le32(kSaharaHello).le32(48).le32(2).le32(1).le32(0x400).le32(mode_).zeros(24).take());
  return o;
}

std::uint64_t SaharaRom::ImageSize() const {
  // The ROM learns the programmer's size from its ELF headers, as a real ROM does. The image is a
  // file from the host: every header field is read with its bounds checked, and headers that
  // cannot describe a programmer image give 0 (not a programmer image).
  In in(image_);
  // Too short or without the ELF magic gives 0; RequestNext then asks for 52 bytes while the
  // header is still arriving.
  if (image_.size() < 52 || !in.starts_with({0x7F, 'E', 'L', 'F'})) return 0;
  const bool is64 = image_[4] == 2;
  // A 64-bit header is 64 bytes, so the ROM asks for the remaining 12 first.
  if (is64 && image_.size() < 64) return 64;
  // Missing bytes read as 0; a wide field joins two little-endian halves.
  const auto field = [&in](std::size_t at, bool wide) -> std::uint64_t {
    const std::uint64_t low = in.le32(at).value_or(0);
    return wide ? low | (static_cast<std::uint64_t>(in.le32(at + 4).value_or(0)) << 32) : low;
  };
  const std::uint64_t phoff = is64 ? field(32, true) : field(28, false);
  const std::uint64_t phentsize = in.le16(is64 ? 54 : 42).value_or(0);
  const std::uint64_t phnum = in.le16(is64 ? 56 : 44).value_or(0);
  // Smaller entries than the fields read from them would reach into the next entry.
  const std::uint64_t min_entry = is64 ? 40 : 20;
  if (phnum != 0 && phentsize < min_entry) return 0;
  if (phoff > kMaxImageSize) return 0;
  std::uint64_t end = phoff + phentsize * phnum;  // at most 2^26 + 2^32: no overflow
  // E.g. a 32-bit header with phoff 52, phentsize 32 and phnum 3 gives end 148, so the next read
  // asks for 96 bytes at 52.
  if (image_.size() < end) return end;            // ask for the program headers first
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::size_t at = static_cast<std::size_t>(phoff + i * phentsize);
    const std::uint64_t off = is64 ? field(at + 8, true) : field(at + 4, false);
    const std::uint64_t filesz = is64 ? field(at + 32, true) : field(at + 16, false);
    if (off > kMaxImageSize || filesz > kMaxImageSize) return 0;
    // The image ends at the furthest segment end, or at the header table if that lies further.
    end = std::max(end, off + filesz);
  }
  return end;
}

Outcome SaharaRom::RequestNext() {
  Outcome o;
  std::uint64_t size = ImageSize();
  if (image_.empty()) size = 52;  // the ELF header first
  if (image_.size() < 52 && !image_.empty()) size = 52;
  // Headers that are not a programmer image end the image with status 1, and the ROM waits for
  // done instead of reading more.
  if (size == 0 || size > kMaxImageSize) {
    o.name = "sahara end of image (not a programmer image)";
    o.violations.push_back("programmer image is not an ELF file");
    o.raw.push_back(Out{}.le32(kSaharaEndImage).le32(16).le32(image_id_).le32(1).take());
    phase_ = Phase::kAwaitDone;
    return o;
  }
  if (image_.size() >= size) {
    o.name = "sahara end of image";
    o.raw.push_back(Out{}.le32(kSaharaEndImage).le32(16).le32(image_id_).le32(0).take());
    phase_ = Phase::kAwaitDone;
    return o;
  }
  // Asks for what is missing, at most kSaharaChunk: with 16384 needed and 148 received, 4096 bytes
  // at 148.
  asked_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - image_.size(), kSaharaChunk));
  o.name = "sahara read " + std::to_string(asked_) + " at " + std::to_string(image_.size());
  o.raw.push_back(Out{}
                      .le32(kSaharaRead)
                      .le32(20)
                      .le32(image_id_)
                      .le32(static_cast<std::uint32_t>(image_.size()))
                      .le32(asked_)
                      .take());
  phase_ = Phase::kAwaitData;
  return o;
}

std::vector<Outcome> SaharaRom::Feed(std::span<const std::uint8_t> bytes) {
  std::vector<Outcome> out;
  pending_.insert(pending_.end(), bytes.begin(), bytes.end());
  while (!pending_.empty()) {
    // While data is awaited, bytes are image data rather than packets; surplus bytes stay pending
    // and are parsed in the phase RequestNext sets.
    if (phase_ == Phase::kAwaitData) {
      const std::size_t n = std::min<std::size_t>(asked_, pending_.size());
      image_.insert(image_.end(), pending_.begin(),
                    pending_.begin() + static_cast<std::ptrdiff_t>(n));
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
      asked_ -= static_cast<std::uint32_t>(n);
      // A partial read leaves asked_ above zero and the rest is taken in a later Feed.
      if (asked_ == 0) out.push_back(RequestNext());
      continue;
    }
    // A packet starts with a 32-bit command and a 32-bit length; fewer than 8 bytes wait for more.
    if (pending_.size() < 8) break;
    In in(pending_);
    const std::uint32_t cmd = *in.le32(0), len = *in.le32(4);
    const bool known = (cmd == kSaharaHelloResp && len == 48) || (cmd == kSaharaDone && len == 8);
    if (!known) {
      Outcome o{"sahara garbage"};
      o.violations.push_back("unexpected bytes in the sahara protocol: " + ToHex(pending_, 16));
      // All pending bytes are dropped because the packet boundary is lost.
      pending_.clear();
      // A ROM waiting for its host says hello again rather than stay silent.
      if (phase_ == Phase::kAwaitHelloResponse) o.raw = Hello().raw;
      out.push_back(std::move(o));
      break;
    }
    // Waits for the whole declared packet; its body is not inspected.
    if (pending_.size() < len) break;
    pending_.erase(pending_.begin(), pending_.begin() + len);
    if (cmd == kSaharaHelloResp && phase_ == Phase::kAwaitHelloResponse) {
      out.push_back(RequestNext());
      out.back().name = "sahara hello response; " + out.back().name;
    } else if (cmd == kSaharaDone && phase_ == Phase::kAwaitDone) {
      Outcome o{"sahara done"};
      o.raw.push_back(Out{}.le32(kSaharaDoneResp).le32(12).le32(0).take());
      o.next = Next::kToProgrammer;
      phase_ = Phase::kFinished;
      out.push_back(std::move(o));
    } else {
      Outcome o{"sahara out of sequence"};
      o.violations.push_back("sahara command " + std::to_string(cmd) + " out of sequence");
      out.push_back(std::move(o));
    }
  }
  return out;
}

}  // namespace velto::sim
