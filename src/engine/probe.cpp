// The probe: in which of its three states the router answers on its port, and its version text.
#include <cstdio>
#include <optional>

#include "commands/channel_service.h"
#include "commands/sahara_codec.h"
#include "engine/download_service.h"
#include "platform/codepage.h"

namespace velto::engine {
namespace {

// Texts written into the version record: the status slot gets one of the first three to name the
// state found, and the slot at kNoPhoneField gets kNoPhone when no state is confirmed.
constexpr const char* kNoVersionCommand = "SW not support 0x39";
constexpr const char* kInBootMode = "Phone in boot mode";
constexpr const char* kInProgrammerMode = "Phone in armprg mode";
constexpr const char* kNoPhone = "No Phone...";
constexpr std::size_t kStatusField = 1;
constexpr std::size_t kNoPhoneField = 8;
// A version field holds 30 characters and its terminator.
constexpr std::size_t kMaxFieldUnits = 30;
// The only Sahara hello modes ProbeSahara accepts; a hello in any other mode counts as no answer.
constexpr std::uint32_t kSaharaModeImagePending = 0;
constexpr std::uint32_t kSaharaModeMemoryDebug = 2;

// Router text in the system code page as UTF-8, or nothing when it takes more than
// max_units UTF-16 units.
std::optional<std::string> FromSystemText(const std::string& bytes, std::size_t max_units) {
  // The system ANSI code page is tried first, then UTF-8. Either decode failing, or a result over
  // max_units (31 units against a limit of 30), gives nothing. A failed re-encode gives an empty
  // string, not nothing.
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto wide = platform::DecodeCodePage(platform::SystemAnsiCodePage(), {data, bytes.size()});
  if (!wide) wide = platform::DecodeCodePage(platform::kCodePageUtf8, {data, bytes.size()});
  if (!wide || wide->size() > max_units) return std::nullopt;
  return platform::EncodeCodePage(platform::kCodePageUtf8, *wide).value_or(std::string());
}

// With no NUL, find returns npos and the whole string is kept; "AB\0C" becomes "AB".
std::string CutAtNul(const std::string& text) {
  return text.substr(0, text.find('\0'));
}

// No partition of the router is larger: a programmer still waiting after this many bytes of
// zeros is not one that is draining.
constexpr std::uint64_t kLongestImageBytes = 512ull * 1024 * 1024;

}  // namespace

// Returns 0 with version_text filled, or -1. The mode search runs only while the session says no
// router is present. Otherwise ProbePhone just re-checks the mode already recorded.
std::int32_t CDownloadService::GetPhoneVersion(int channel, int port, std::string& version_text) {
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) {
    SendTrace(channel, "There is no channel " + std::to_string(channel) + "; channels are 0 to 7");
    return -1;
  }
  SendTrace(channel, "CDownloadService::GetPhoneVersion Enter, port " + std::to_string(port));
  RouterSession& session = Session(channel);
  // A hello left from an earlier probe must not be taken by ProbePhone as this router's answer.
  session.NoteSaharaHello(false);
  SoftwareVersions record{};
  CPacket& link = packet(channel);

  // Each branch records a (boot, programmer) flag pair. ProbePhone then checks the router in the
  // state that pair names, so an earlier branch that wins decides which state is confirmed.
  if (Session(channel).PhonePresent() == 0) {
    if (!OpenChannelPort(channel, port)) {
      SendTrace(channel, "Probe: cannot open port " + std::to_string(port));
      return -1;
    }
    // ProbeSahara marks its hello as taken, so ProbePhone accepts it instead of asking the boot
    // ROM again.
    if (config_->sahara_programmer != 0) {
      if (!ProbeSahara(channel) && !ProbeDiag(channel)) {
        SendTrace(channel, "Probe: no answer in any protocol: " + link.LastError());
        return -1;
      }
    } else {
      std::uint32_t esn = 0;
      std::vector<std::uint8_t> hello;
      if (link.GetSoftwareVersions(record)) {
        Session(channel).SetModeFlags(0, 0);
        SendTrace(channel, "Probe: normal mode, the router gave its versions");
      } else if (link.GetEsn(esn)) {
        record[kStatusField] = kNoVersionCommand;
        Session(channel).SetModeFlags(0, 0);
        SendTrace(channel, "Probe: normal mode, the firmware lacks the version command");
      } else if (channels_->RunChannelOperation(kOpDmssNop, channel) == 0) {
        Session(channel).SetModeFlags(1, 0);
        SendTrace(channel, "Probe: boot-loader mode, the DMSS downloader answered");
      } else if (link.StreamHello(hello)) {
        Session(channel).SetModeFlags(0, 1);
        SendTrace(channel, "Probe: programmer mode, the flash programmer answered");
      } else if (link.DrainRawBlocks(kLongestImageBytes) && link.StreamHello(hello)) {
        // A flash programmer whose host died between a block's announcement and its bytes
        // takes every request as block data; it answers again once that image has ended.
        Session(channel).SetModeFlags(0, 1);
        SendTrace(channel,
                  "Probe: programmer mode, the flash programmer answered once the image it "
                  "waited for was run to its end with blocks of zeros, to be written again");
      } else {
        // With normal-mode flags, ProbePhone still tries versions and the ESN once more. The
        // diagnostic status result is not used.
        Session(channel).SetModeFlags(0, 0);
        SendTrace(channel, "Probe: no answer in any protocol: " + link.LastError());
        channels_->RunChannelOperation(kOpGetDiagStatus, channel);
      }
    }
  }

  // The record is stored even when no router is found, carrying kNoPhone in its no-phone slot.
  const bool present = ProbePhone(channel, record);
  Session(channel).SetPhonePresent(present ? 1 : 0);
  session.SetVersionRecord(record);
  if (!present) {
    version_text.clear();
    SendTrace(channel, "CDownloadService::GetPhoneVersion Leave, no router");
    return -1;
  }

  // Every slot is decoded and checked, although only slots 0, 2, 4 and 8 are shown. One overlong
  // slot fails the whole probe after the record has already been stored.
  std::array<std::string, kVersionSlots> fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto text = FromSystemText(CutAtNul(record[i]), kMaxFieldUnits);
    if (!text) {
      SendTrace(channel, "Probe: version " + std::to_string(i + 1) + " is longer than " +
                             std::to_string(kMaxFieldUnits) + " characters");
      return -1;
    }
    fields[i] = *text;
  }
  // Four label:value pairs joined by ";", with labels from the key texts, from slots 0, 2, 4 and
  // 8.
  version_text = KeyText("ID_HINT_SW_OUTER") + ":" + fields[0] + ";" + KeyText("ID_HINT_PC_OUTER") +
                 ":" + fields[2] + ";" + KeyText("ID_HINT_MAC_OUTER") + ":" + fields[4] + ";" +
                 KeyText("ID_HINT_INTEGRATE") + ":" + fields[8];
  SendTrace(channel, "CDownloadService::GetPhoneVersion Leave, version " + version_text);
  return 0;
}

// The flag pair picks the check. A pair other than (0,0), (1,0) or (0,1) confirms nothing and
// reports no router.
bool CDownloadService::ProbePhone(int channel, SoftwareVersions& record) {
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) return false;
  CPacket& link = packet(channel);
  const std::int32_t boot = Session(channel).InBootMode();
  const std::int32_t programmer = Session(channel).InProgrammerMode();
  bool confirmed = false;
  // A router that answers the ESN but not the version command still counts as present in normal
  // mode.
  if (boot == 0 && programmer == 0) {
    std::uint32_t esn = 0;
    if (link.GetSoftwareVersions(record)) {
      confirmed = true;
    } else if (link.GetEsn(esn)) {
      record[kStatusField] = kNoVersionCommand;
      confirmed = true;
    }
  } else if (boot == 1 && programmer == 0) {
    if (config_->sahara_programmer != 0) {
      // A Sahara boot ROM does not speak the DMSS protocol: its unasked hello is its answer. A
      // DMSS request would only be garbage to it, ahead of the hello response it waits for.
      confirmed = Session(channel).TakeSaharaHello() || ProbeSahara(channel);
      // The hello is cleared whether or not it confirmed the router, so the next probe needs a
      // fresh one.
      Session(channel).NoteSaharaHello(false);
    } else {
      confirmed = channels_->RunChannelOperation(kOpDmssNop, channel) == 0;
    }
    if (confirmed) record[kStatusField] = kInBootMode;
  } else if (boot == 0 && programmer == 1) {
    std::vector<std::uint8_t> hello;
    confirmed = link.StreamHello(hello);
    if (confirmed) record[kStatusField] = kInProgrammerMode;
  }
  if (!confirmed) {
    record[kNoPhoneField] = kNoPhone;
    SendTrace(channel, std::string("Probe: ") + kNoPhone + " " + link.LastError());
    return false;
  }
  SendTrace(channel, "Probe: confirmed " + std::string(boot != 0         ? "boot-loader mode"
                                                       : programmer != 0 ? "programmer mode"
                                                                         : "normal mode"));
  return true;
}

// Sets the session to boot mode only for a hello with the expected protocol version and an
// accepted mode.
bool CDownloadService::ProbeSahara(int channel) {
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) return false;
  SaharaHello hello;
  if (!packet(channel).SaharaReadHello(hello) || hello.version != sahara::kVersion ||
      (hello.mode != kSaharaModeImagePending && hello.mode != kSaharaModeMemoryDebug)) {
    SendTrace(channel, "Probe: no Sahara hello");
    return false;
  }
  RouterSession& session = Session(channel);
  session.SetModeFlags(1, 0);
  // LoadProgrammerSahara serves image 13 when this is set and image 7 otherwise.
  session.SetSaharaImagePending(hello.mode == kSaharaModeImagePending);
  session.NoteSaharaHello(true);
  SendTrace(channel, hello.mode == kSaharaModeImagePending
                         ? "Probe: Sahara boot ROM, image transfer pending"
                         : "Probe: Sahara boot ROM, memory debug");
  return true;
}

// A fallback for a Sahara setup with no hello. The versions go to a local record and are
// discarded; only the mode flags are kept.
bool CDownloadService::ProbeDiag(int channel) {
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) return false;
  CPacket& link = packet(channel);
  SoftwareVersions own{};
  std::uint32_t esn = 0;
  std::vector<std::uint8_t> hello;
  if (link.GetSoftwareVersions(own) || link.GetEsn(esn)) {
    Session(channel).SetModeFlags(0, 0);
    SendTrace(channel, "Probe: normal mode");
    return true;
  }
  if (link.StreamHello(hello)) {
    Session(channel).SetModeFlags(0, 1);
    SendTrace(channel, "Probe: programmer mode, the flash programmer answered");
    return true;
  }
  return false;
}

// Empty on a bad channel or a failed read. The length limit here is the raw read length, not the
// 30-character field width.
std::string CDownloadService::ReadImeiText(int channel) {
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) return {};
  std::string imei;
  if (!packet(channel).ReadImei(imei)) return {};
  return FromSystemText(CutAtNul(imei), imei.size()).value_or(std::string());
}

// Both outputs are cleared first, so they stay empty on failure. A slot that fails to decode gives
// an empty string while the call still returns true.
bool CDownloadService::ReadDisplayVersions(int channel, std::string& first, std::string& ninth) {
  first.clear();
  ninth.clear();
  if (!CBIWcdmaQualcommService::ValidChannel(channel)) return false;
  SoftwareVersions versions;
  if (!packet(channel).GetSoftwareVersions(versions)) return false;
  first = FromSystemText(CutAtNul(versions[0]), versions[0].size()).value_or(std::string());
  ninth = FromSystemText(CutAtNul(versions[8]), versions[8].size()).value_or(std::string());
  return true;
}

}  // namespace velto::engine
