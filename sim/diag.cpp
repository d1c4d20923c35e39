// Standard DIAG commands of the running firmware.
#include <cstring>

#include "sim/normal_firmware.h"

namespace velto::sim {
namespace {

// Each is the first byte of an error reply, followed by the request's echo from Error().
constexpr std::uint8_t kBadCommand = 0x13;
constexpr std::uint8_t kBadParameters = 0x14;
constexpr std::uint8_t kBadLength = 0x15;
constexpr std::uint8_t kBadMode = 0x18;

}  // namespace

// The reply is the error code, then at most the first 64 bytes of the request, so a 133-byte
// request echoes only 64 of them.
Outcome NormalFirmware::Error(std::uint8_t code, const Bytes& request, std::string name) {
  Outcome o;
  o.name = std::move(name);
  Out out{code};
  // The firmware echoes the request, cut so the reply stays small.
  out.bytes(In(request).slice(0, request.size() < 64 ? request.size() : 64));
  o.replies.push_back(out.take());
  return o;
}

// Commands with a fixed size check it through exact; NV, mode and subsystem requests check their
// own lengths in their handlers. An empty request gets kBadLength.
Outcome NormalFirmware::Handle(const Bytes& req) {
  if (req.empty()) return Error(kBadLength, req, "empty request");
  const std::uint8_t code = req[0];
  // Gives the error outcome when the length is not n and nothing when it is, so each case can
  // return early.
  auto exact = [&](std::size_t n, const char* name) -> std::optional<Outcome> {
    if (req.size() != n) return Error(kBadLength, req, std::string(name) + " (bad length)");
    return std::nullopt;
  };
  switch (code) {
    case 0x01: {
      if (auto e = exact(1, "esn")) return *e;
      Outcome o{"esn", {Out{0x01}.le32(s_.esn).take()}};
      return o;
    }
    case 0x0C: {
      if (auto e = exact(1, "status")) return *e;
      Outcome o{"status", {Out{0x0C}.zeros(12).le32(s_.esn).take()}};
      return o;
    }
    case 0x39:
      if (auto e = exact(1, "versions")) return *e;
      return Versions();
    case 0x26:
      return NvRead(req);
    case 0x27:
      return NvWrite(req);
    case 0x29:
      return Control(req);
    case 0x3A: {
      if (auto e = exact(1, "switch to downloader")) return *e;
      Outcome o{"switch to downloader", {Out{0x3A}.take()}};
      // next asks whoever handles the outcome to switch to the boot loader; the reply is just the
      // code.
      o.next = Next::kToBootLoader;
      return o;
    }
    case 0x41: {
      if (auto e = exact(7, "spc")) return *e;
      // Compares the six bytes after the code with the stored SPC, and accepts only when the
      // stored SPC is six bytes long; the reply byte is 1 or 0.
      const bool ok = std::memcmp(req.data() + 1, s_.spc.data(), 6) == 0 && s_.spc.size() == 6;
      Outcome o{ok ? "spc accepted" : "spc rejected", {Out{0x41}.u8(ok ? 1 : 0).take()}};
      return o;
    }
    case 0x4B:
      return Subsystem(req);
    default:
      return Error(kBadCommand, req, "unknown command");
  }
}

Outcome NormalFirmware::Versions() {
  Outcome o{"versions"};
  Out out{0x39};
  // Packed output has no zero separators; otherwise put adds one zero byte after each slot called
  // with skip.
  const std::size_t sep = packed_ ? 0 : 1;
  auto put = [&](int slot, std::size_t width, bool skip) {
    out.field(s_.versions[static_cast<std::size_t>(slot)], width);
    if (skip) out.zeros(sep);
  };
  switch (layout_) {
    // Slots 0 and 1 get width 22 and never a separator; slots 2 and 3 get width 25 and one
    // separator each.
    case VersionLayout::kShortFour:
      put(0, 22, false);
      put(1, 22, false);
      put(2, 25, true);
      put(3, 25, true);
      break;
    case VersionLayout::kFour:
      for (int i = 0; i < 4; ++i) put(i, 30, true);
      break;
    case VersionLayout::kEight:
      for (int i = 0; i < 8; ++i) put(i, 30, true);
      break;
    case VersionLayout::kNine:
      for (int i = 0; i < 9; ++i) put(i, 30, true);
      break;
  }
  out.field("Jan 01 2024", 12).field("12:00:00", 9);
  o.replies.push_back(out.take());
  return o;
}

Outcome NormalFirmware::NvRead(const Bytes& req) {
  if (req.size() != 133) return Error(kBadLength, req, "nv read (bad length)");
  const std::uint16_t item = static_cast<std::uint16_t>(*In(req).le16(1));
  std::uint16_t status = kNvStatusOk;
  Bytes data(kNvItemSize, 0);
  auto it = s_.nv.find(item);
  // A missing or inactive item gets not-active status and zero-filled data, not an error reply.
  if (it == s_.nv.end() || s_.inactive_nv.count(item)) {
    status = kNvStatusNotActive;
  } else {
    data = it->second;
  }
  Outcome o{"nv read " + std::to_string(item) + " status " + std::to_string(status)};
  o.replies.push_back(Out{0x26}.le16(item).bytes(data).le16(status).take());
  return o;
}

Outcome NormalFirmware::NvWrite(const Bytes& req) {
  if (req.size() != 133) return Error(kBadLength, req, "nv write (bad length)");
  In in(req);
  const std::uint16_t item = static_cast<std::uint16_t>(*in.le16(1));
  std::uint16_t status = kNvStatusOk;
  // An injected fault outranks the item's flags, and a fault code of 0 means read-only status.
  // Only the last branch stores data.
  if (auto refusal = faults_.Take(Fault::Kind::kRefuseNvWrite, req)) {
    status = refusal->code != 0 ? static_cast<std::uint16_t>(refusal->code) : kNvStatusReadOnly;
  } else if (s_.readonly_nv.count(item)) {
    status = kNvStatusReadOnly;
  } else if (s_.inactive_nv.count(item)) {
    status = kNvStatusNotActive;
  } else {
    auto data = in.slice(3, kNvItemSize);
    s_.nv[item] = Bytes(data.begin(), data.end());
  }
  Outcome o{"nv write " + std::to_string(item) + " status " + std::to_string(status)};
  // The data is echoed whether or not it was stored; only the status tells the caller.
  o.replies.push_back(Out{0x27}.le16(item).bytes(in.slice(3, kNvItemSize)).le16(status).take());
  return o;
}

Outcome NormalFirmware::Control(const Bytes& req) {
  if (req.size() != 3) return Error(kBadLength, req, "mode change (bad length)");
  // Mode 1 sets offline and mode 3 sets factory test mode. Mode 2 restarts only once offline is
  // set, and nothing here clears it. Other modes give kBadParameters.
  const std::uint32_t mode = *In(req).le16(1);
  Outcome o;
  switch (mode) {
    case 1:
      s_.offline = true;
      o.name = "offline";
      break;
    case 2:
      // The modem only restarts from offline, as the real firmware insists.
      if (!s_.offline) return Error(kBadMode, req, "reset refused: not offline");
      o.name = "reset";
      o.next = Next::kRestartFirmware;
      break;
    case 3:
      s_.ftm = true;
      o.name = "factory test mode";
      break;
    default:
      return Error(kBadParameters, req, "unknown mode " + std::to_string(mode));
  }
  o.replies.push_back(Out{0x29}.le16(mode).take());
  return o;
}

Outcome NormalFirmware::Subsystem(const Bytes& req) {
  if (req.size() < 4) return Error(kBadLength, req, "subsystem (short)");
  const std::uint8_t id = req[1];
  // Both subsystem ids go to one EFS handler and one tree.
  if (id == 0x13 || id == 0x3E) return Efs(req);
  // Only the exact request 4B 04 0E 00 gets this reply, with a zero 16-bit state; other subsystem
  // 4 requests go to Maker.
  if (id == 0x04 && req[2] == 0x0E && req[3] == 0x00) {
    if (req.size() != 4) return Error(kBadLength, req, "modem state (bad length)");
    Outcome o{"modem state", {Out{0x4B, 0x04, 0x0E, 0x00}.le16(0).take()}};
    return o;
  }
  return Maker(req);
}

}  // namespace velto::sim
