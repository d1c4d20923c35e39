/*
 * Holds the simulated router's remembered state and the fault book. The constructor copies
 * identity and storage from the configuration and seeds NV items, each padded to kNvItemSize.
 * EncodeImei and Imei convert between IMEI digits and item 550's packed nibbles, and WebBody
 * builds the version reply from them. ApplyReflash runs after a programming session has written
 * partitions: it wipes the state outside the persistent set and derives the new version from what
 * was flashed. FaultBook hands out faults by kind and request prefix, counting down each one's
 * remaining uses.
 */
#include "sim/state.h"

#include <algorithm>
#include <cstdio>

namespace velto::sim {
namespace {

// Zero-fills a shorter item and cuts a longer one, so every stored item is exactly 128 bytes.
Bytes Padded(Bytes b) {
  b.resize(kNvItemSize, 0);
  return b;
}

// A marker a firmware image may carry to name its version; otherwise the version is derived
// from a checksum of everything written, so a different package shows a different version.
std::optional<std::string> FindVersionMarker(const Bytes& image) {
  static const std::string marker = "SW_VERSION=";
  auto it = std::search(image.begin(), image.end(), marker.begin(), marker.end());
  if (it == image.end()) return std::nullopt;
  std::string out;
  // Reads printable non-space ASCII after the first marker, at most 30 characters, and stops at
  // the first byte outside 0x21–0x7E.
  for (it += static_cast<std::ptrdiff_t>(marker.size()); it != image.end() && out.size() < 30;
       ++it) {
    if (*it < 0x21 || *it > 0x7E) break;
    out.push_back(static_cast<char>(*it));
  }
  // An empty value counts as no marker, so ApplyReflash falls back to the checksum version.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

RouterState::RouterState(const SimConfig& cfg)
    : esn(cfg.esn),
      versions(cfg.versions),
      version_key(cfg.version_key),
      spc(cfg.spc),
      a5_state(cfg.a5_state),
      inactive_nv(cfg.inactive_nv),
      readonly_nv(cfg.readonly_nv),
      persistent_nv(cfg.persistent_nv),
      efs(cfg.efs),
      partition_table(cfg.partition_table),
      wifi_mac(cfg.wifi_mac),
      web_body(cfg.web_body) {
  // These defaults go in before cfg.nv so configured items of the same number replace them;
  // inactive items are erased last, so they stay absent even when configured.
  nv[550] = Padded(EncodeImei(cfg.imei));
  nv[22] = Padded(Bytes(cfg.barcode.begin(), cfg.barcode.end()));
  nv[453] = Padded({});  // the factory-test flag
  for (const auto& [item, data] : cfg.nv) nv[item] = Padded(data);
  for (auto item : inactive_nv) nv.erase(item);
}

Bytes RouterState::EncodeImei(const std::string& digits) {
  // Digit 0 sits in b[1]'s high nibble, and digits 1–14 fill b[2..8] with the lower index in the
  // low nibble. For "123456789012345", b[1]=0x1A and b[2]=0x32 (digits 2 and 3); k=8 gives lo=13,
  // digits 13 and 14. Missing or non-digit characters encode as 0.
  Bytes b(9, 0);
  b[0] = 8;
  auto d = [&](std::size_t i) -> std::uint8_t {
    return i < digits.size() && digits[i] >= '0' && digits[i] <= '9'
               ? static_cast<std::uint8_t>(digits[i] - '0')
               : 0;
  };
  b[1] = static_cast<std::uint8_t>(d(0) << 4 | 0x0A);
  for (std::size_t k = 2; k <= 8; ++k) {
    const std::size_t lo = 2 * k - 3;
    b[k] = static_cast<std::uint8_t>(d(lo) | d(lo + 1) << 4);
  }
  return b;
}

std::string RouterState::Imei() const {
  auto it = nv.find(550);
  if (it == nv.end()) return {};
  const Bytes& b = it->second;
  // Reads the 15 digits back in EncodeImei's order, ignoring b[0] and b[1]'s low nibble; item 550
  // is always padded, so b[8] exists.
  std::string s(1, static_cast<char>('0' + (b[1] >> 4)));
  for (std::size_t k = 2; k <= 8; ++k) {
    s.push_back(static_cast<char>('0' + (b[k] & 0xF)));
    s.push_back(static_cast<char>('0' + (b[k] >> 4)));
  }
  return s;
}

std::string RouterState::WebBody() const {
  if (web_body) return *web_body;
  // The fields are the version key and versions 0, 2, 4 and 8, then the IMEI, each followed by a
  // semicolon.
  return "version:" + version_key + ";" + versions[0] + ";" + versions[2] + ";" + versions[4] +
         ";" + versions[8] + ";" + Imei() + ";";
}

void RouterState::ApplyReflash() {
  // Does nothing unless some partition was written this session; clearing the flag below makes a
  // second call a no-op.
  if (!reflashed_this_session) return;
  for (auto it = nv.begin(); it != nv.end();) {
    it = persistent_nv.count(it->first) ? std::next(it) : nv.erase(it);
  }
  efs.clear();
  wifi_mac = {};
  cal_mode = -1;
  ftm = false;
  offline = false;
  // The board-side backup area lives in its own partition; a new layout does not keep it.
  if (table_replaced) {
    board_backup_nv.clear();
    board_backup_efs.clear();
    board_backup_valid = false;
  }
  std::optional<std::string> named;
  std::uint32_t sum = 0;
  // The marker comes from the first image in flash_order that carries one. The checksum covers
  // every image in that order as sum*31+byte, wrapping modulo 2^32.
  for (const auto& name : flash_order) {
    const Bytes& image = flash[name];
    if (!named) named = FindVersionMarker(image);
    for (std::uint8_t b : image) sum = sum * 31 + b;
  }
  char derived[16];
  // "SIM-" plus eight hex digits plus the terminator is 13 bytes and fits in 16.
  std::snprintf(derived, sizeof derived, "SIM-%08X", sum);
  versions[0] = named ? *named : std::string(derived);
  // Keeping version_key equal to versions[0] makes WebBody report the new version.
  version_key = versions[0];
  reflashed_this_session = false;
  runs_new_firmware = true;
  table_replaced = false;
}

std::optional<Fault> FaultBook::Take(Fault::Kind kind, std::span<const std::uint8_t> request) {
  for (auto& f : faults_) {
    // Zero uses left skips the fault; a negative count is never decremented, so that fault fires
    // every time.
    if (f.kind != kind || f.times == 0) continue;
    // The match is a prefix test, so an empty match fits any request. The returned copy already
    // carries the decremented count.
    if (f.match.size() > request.size() ||
        !std::equal(f.match.begin(), f.match.end(), request.begin())) {
      continue;
    }
    if (f.times > 0) --f.times;
    return f;
  }
  return std::nullopt;
}

bool FaultBook::Armed(Fault::Kind kind) const {
  // Ignores the match prefix: any fault of that kind with uses left counts.
  return std::any_of(faults_.begin(), faults_.end(),
                     [&](const Fault& f) { return f.kind == kind && f.times != 0; });
}

// The pointer refers into faults_, so Add or Clear can invalidate it.
const Fault* FaultBook::Peek(Fault::Kind kind) const {
  for (const auto& f : faults_) {
    if (f.kind == kind && f.times != 0) return &f;
  }
  return nullptr;
}

const char* ModeName(Mode m) {
  switch (m) {
    case Mode::kStorage:
      return "storage";
    case Mode::kNormal:
      return "normal";
    case Mode::kBootLoader:
      return "boot-loader";
    case Mode::kProgrammer:
      return "programmer";
    case Mode::kGone:
      return "gone";
  }
  // Reached only for a value outside the listed enumerators.
  return "?";
}

}  // namespace velto::sim
