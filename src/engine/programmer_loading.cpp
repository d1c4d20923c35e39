// Getting a channel's router from whatever state the probe found it in to a running flash
// programmer: the switch to the boot loader's download mode, then the programmer loaded by the
// DMSS boot loader (written into RAM and started) or pulled by a Sahara boot ROM.
#include <mutex>
#include <vector>

#include "commands/channel_service.h"
#include "commands/dmss_codec.h"
#include "commands/packet.h"
#include "commands/sahara_codec.h"
#include "engine/download_service.h"
#include "engine/image_file.h"
#include "engine/programmer_image.h"
#include "engine/router_waits.h"
#include "host/port_finder.h"
#include "link/hex_text.h"

namespace velto::engine {
namespace {

constexpr std::uint32_t kAfterFlashInfoMs = 500;
constexpr std::uint32_t kBeforeGoMs = 2000;
constexpr int kModemStateAttempts = 101;
constexpr std::uint32_t kModemStateGapMs = 200;
constexpr std::uint32_t kSamePortSettleMs = 500;
constexpr std::uint32_t kReenumerateWaitMs = 20000;
constexpr int kPortSearches = 200;
constexpr std::uint32_t kPortSearchGapMs = 200;
constexpr int kSaharaHelloReads = 5;
constexpr std::uint32_t kSaharaHelloGapMs = 1000;
constexpr int kDmssNopAttempts = 40;
constexpr std::uint32_t kDmssNopGapMs = 1000;
constexpr int kGoPasses = 100;
constexpr int kGoRepeats = 2;
constexpr std::uint32_t kGoRepeatWaitMs = 5000;
constexpr std::uint32_t kGoPassGapMs = 200;
constexpr std::uint32_t kAfterSaharaDoneMs = 5000;
constexpr int kSaharaHelloAttempts = 8;
constexpr std::uint32_t kSaharaHelloRetryMs = 1000;
constexpr std::uint32_t kHelloPollMs = 100;  // between hellos while the programmer starts
constexpr std::uint32_t kImagePending = 13;
constexpr std::uint32_t kImageDefault = 7;
// A boot ROM that keeps asking without taking the image forward is not loading it.
constexpr int kMaxStalledReads = 16;

}  // namespace

bool CDownloadService::EnterProgrammer(DownloadRequest& request, bool flash_state) {
  const int c = request.channel;
  const bool sahara = config().sahara_programmer != 0;
  CPacket& link = packet(c);

  if (Session(c).InBootMode() == 0 && Session(c).InProgrammerMode() == 0) {
    SendKey(c, "ID_HINT_SWITCHQUALDOWNMODE");
    SendProgress(c, 16);
    if (!SwitchToDownloadMode(request)) {
      SendTrace(c, link.LastError());
      Fail(c, LinkFailure(c, "ID_ERROR_SWITCHQUALDOWNMODE"));
      return false;
    }
  }

  if (Session(c).InBootMode() != 0 && !sahara) {
    DmssParameters parameters;
    if (!link.GetFlashInfo(parameters)) {
      link.GetDiagStatus();
      if (!link.GetFlashInfo(parameters)) {
        Fail(c, LinkFailure(c, "ID_ERROR_REPAIRCMD"));
        return false;
      }
    }
    clock().Pause(kAfterFlashInfoMs);
  }

  if (Session(c).InProgrammerMode() == 0) {
    SendKey(c, "ID_HINT_DOWNLOADARMPRG");
    SendProgress(c, 17);
    if (sahara) {
      if (!LoadProgrammerSahara(c)) {
        Fail(c, LinkFailure(c, "ID_ERROR_DOWNLOADARMPRG"));
        return false;
      }
      return true;
    }
    if (!LoadProgrammerDmss(c, flash_state)) {
      Fail(c, LinkFailure(c, "ID_ERROR_DOWNLOADARMPRG"));
      return false;
    }
    if (link.link_timing() == link::LinkTiming::kFast) {
      // The boot loader takes the go once it answers again: asked every 100 ms, within the
      // fixed wait the literal timing sleeps whole.
      WaitBound(clock(), clock().Scaled(kBeforeGoMs))
          .Until([&] { return channels().RunChannelOperation(kOpDmssNop, c) == 0; }, kHelloPollMs);
    } else {
      clock().Pause(kBeforeGoMs);
    }
    SendKey(c, "ID_HINT_JUMPTOARMPRG");
    SendProgress(c, 18);
    if (!StartProgrammerDmss(request)) {
      Fail(c, LinkFailure(c, "ID_ERROR_JUMPTOARMPRG"));
      return false;
    }
    return true;
  }

  // The programmer was running already: only check that it answers.
  if (sahara) {
    link.GetDiagStatus();
    std::vector<std::uint8_t> hello;
    if (!link.StreamHello(hello)) {
      SendHint(c, "Sahara armprg Hello fail");
      return false;
    }
    return true;
  }
  if (channels().RunChannelOperation(kOpStreamNop, c) != 0) {
    link.GetDiagStatus();
    if (channels().RunChannelOperation(kOpStreamNop, c) != 0) {
      Fail(c, LinkFailure(c, "ID_ERROR_REPAIRCMD"));
      return false;
    }
  }
  // A programmer takes no other command before a hello; one left running by an earlier run may
  // never have had it. A second hello costs nothing.
  std::vector<std::uint8_t> hello;
  link.StreamHello(hello);
  return true;
}

bool CDownloadService::SwitchToDownloadMode(DownloadRequest& request) {
  const int c = request.channel;
  const bool sahara = config().sahara_programmer != 0;
  CPacket& link = packet(c);

  OpenChannelPort(c, request.port);
  link.GetDiagStatus();
  if (sahara) {
    link.PutPhoneOffline();
  } else {
    link.SendSpc();
    link.PutPhoneOffline();
    // Only a wait for the modem to settle offline; its answer does not matter.
    for (int attempt = 1; attempt <= kModemStateAttempts; ++attempt) {
      if (link.QueryModemState()) break;
      if (attempt < kModemStateAttempts) clock().Pause(kModemStateGapMs);
    }
  }

  {
    // The router leaves USB now; unless its channel finds it at its own place, no other channel
    // opens or searches ports until it is back.
    const auto away = HoldPortsWhileAway(c);
    link.SwitchToDownloader();
    if (config().high_speed_usb == 0) {
      clock().Pause(kSamePortSettleMs);
    } else {
      // The fixed wait and the search after it: how long the router has to come back.
      const std::uint64_t window =
          clock().Scaled(kReenumerateWaitMs) +
          std::uint64_t{kPortSearches - 1} * clock().Scaled(kPortSearchGapMs);
      AnnounceWait(*this, c, "to restart in download mode", window);
      bool found = false;
      if (FollowsRouter(*this, c)) {
        // The diagnostic port still present is the router before it left, not the one to load:
        // the search begins once it has gone, or once the fixed wait would have ended.
        const WaitBound whole(clock(), window);
        WaitUntilPortGone(*this, c, request.port,
                          WaitBound(clock(), clock().Scaled(kReenumerateWaitMs)));
        int port = 0;
        if (WaitForRouterPort(*this, c, port, whole)) {
          request.port = port;
          found = true;
        }
      } else {
        clock().Pause(kReenumerateWaitMs);
        for (int search = 1; search <= kPortSearches && !found; ++search) {
          int port = 0;
          if (port_finder(c) != nullptr && port_finder(c)->FindDiagOrDownloadPort(port)) {
            request.port = port;
            found = true;
          } else if (search < kPortSearches) {
            clock().Pause(kPortSearchGapMs);
          }
        }
      }
      if (!found) {
        Fail(c, LinkFailure(c, "ID_ERROR_USBPORT"));
        return false;
      }
    }
  }

  OpenChannelPort(c, request.port);
  if (sahara) {
    // The port was just opened afresh, quietly: opening it once more sends nothing and could
    // only drop the hello the ROM sent when it appeared. The hello is read and set aside; which
    // image the ROM will be served is what the probe found, not what this hello says.
    for (int attempt = 1; attempt <= kSaharaHelloReads; ++attempt) {
      SaharaHello hello;
      if (link.SaharaReadHello(hello) && hello.version == sahara::kVersion) break;
      if (attempt < kSaharaHelloReads) {
        OpenChannelPort(c, request.port);
        clock().Pause(kSaharaHelloGapMs);
      }
    }
    // A missed hello is no failure: the ROM answers the hello response all the same.
    return true;
  }

  OpenChannelPort(c, request.port);
  link.GetDiagStatus();
  DmssParameters parameters;
  if (link.GetFlashInfo(parameters)) return true;
  OpenChannelPort(c, request.port);
  for (int attempt = 1; attempt <= kDmssNopAttempts; ++attempt) {
    if (channels().RunChannelOperation(kOpDmssNop, c) == 0) return true;
    OpenChannelPort(c, request.port);
    clock().Pause(kDmssNopGapMs);
  }
  return false;
}

bool CDownloadService::LoadProgrammerDmss(int channel, bool flash_state) {
  std::string name = flash_state ? ProgrammerFile(channel) : kSecondProgrammerFile;
  if (name.empty()) name = kFlashProgrammerFile;
  ImageFile file;
  if (!file.Open(PackageFilePath(config().package_folder, name))) {
    SendTrace(channel, "Cannot open the flash programmer " + name);
    return false;
  }
  if (const std::string problem = ProgrammerSizeProblem(file.length()); !problem.empty()) {
    SendTrace(channel, name + ": " + problem);
    return false;
  }
  std::vector<std::uint8_t> chunk(kDmssWriteChunk);
  const std::size_t head = file.Read(chunk);
  const auto segment = DmssProgrammerSegment(std::span(chunk).first(head));
  if (!segment) {
    SendTrace(channel, "The flash programmer " + name +
                           " is not a boot loader image: too short to hold its load address");
    return false;
  }
  const std::uint32_t load = DmssLoadAddress(*segment);
  if (const std::string problem = ProgrammerSizeProblem(file.length(), load); !problem.empty()) {
    SendTrace(channel, name + ": " + problem);
    return false;
  }
  if (channel >= 0 && channel < kChannels) {
    Session(channel).set_programmer_segment(*segment);
  }

  CPacket& link = packet(channel);
  std::uint64_t offset = 0;
  std::size_t got = head;
  while (offset < file.length()) {
    if (got == 0) {
      SendTrace(channel, "The flash programmer " + name + " ended early at byte " +
                             std::to_string(offset) + ": it changed while it was read");
      return false;
    }
    const auto address = static_cast<std::uint32_t>(load + offset);
    if (!link.DmssWrite32(std::span(chunk).first(got), address)) {
      SendTrace(channel, link.LastError());
      return false;
    }
    offset += got;
    got = offset < file.length() ? file.Read(chunk) : 0;
  }
  return true;
}

bool CDownloadService::StartProgrammerDmss(DownloadRequest& request) {
  const int c = request.channel;
  CPacket& link = packet(c);
  link.GetDiagStatus();
  {
    // The programmer may come up on another USB interface: unless the channel finds its router at
    // its own place, hold the ports until it answers.
    const auto away = HoldPortsWhileAway(c);
    const auto segment = static_cast<std::uint16_t>(Session(c).programmer_segment());
    link.DmssGo(segment);
    if (config().high_speed_usb == 0) {
      clock().Pause(kSamePortSettleMs);
      // On the same port no pass below greets the programmer, and it takes no other command
      // before a hello.
      std::vector<std::uint8_t> hello;
      link.StreamHello(hello);
    } else {
      const auto present = [&] {
        return port_finder(c) == nullptr || !port_finder(c)->IsRouterPortGone(request.port);
      };
      const auto greet = [&] {
        OpenChannelPort(c, request.port);
        link.GetDiagStatus();
        std::vector<std::uint8_t> hello;
        return link.StreamHello(hello);
      };
      for (int pass = 0; pass < kGoPasses; ++pass) {
        if (present()) {
          if (greet()) break;
          if (pass < kGoRepeats) {
            link.DmssGo(segment);
            if (link.link_timing() == link::LinkTiming::kFast) {
              // The programmer started by the repeated go is greeted until it answers, within
              // the wait the next pass would have begun after.
              const WaitBound bound(clock(), clock().Scaled(kGoRepeatWaitMs));
              if (bound.Until([&] { return present() && greet(); }, kHelloPollMs)) break;
            } else {
              clock().Pause(kGoRepeatWaitMs);
            }
          }
        }
        clock().Pause(kGoPassGapMs);
      }
    }
  }
  if (channels().RunChannelOperation(kOpStreamNop, c) != 0) {
    Fail(c, LinkFailure(c, "ID_ERROR_PORTERR"));
    return false;
  }
  return true;
}

bool CDownloadService::LoadProgrammerSahara(int channel) {
  const int c = channel;
  CPacket& link = packet(c);
  SendHint(c, " Send Hello_Resp");
  SendProgress(c, 17);
  if (!link.SaharaHelloResponse()) {
    SendTrace(c, "Send Hello_Resp fail\xEF\xBC\x81");
    return false;
  }

  std::string name = ProgrammerFile(c);
  if (name.empty()) name = kFlashProgrammerFile;
  ImageFile file;
  if (!file.Open(PackageFilePath(config().package_folder, name))) {
    SendTrace(c, "Cannot open the flash programmer " + name);
    return false;
  }
  if (const std::string problem = ProgrammerSizeProblem(file.length()); !problem.empty()) {
    SendTrace(c, name + ": " + problem);
    return false;
  }
  const std::uint32_t image_id = Session(c).SaharaImagePending() ? kImagePending : kImageDefault;

  // The ROM asks for the image in order; each request is answered with exactly what it asked for.
  std::vector<std::uint8_t> data;
  std::uint64_t sent = 0;
  int stalled = 0;
  while (sent < file.length()) {
    if (!link.ReadRaw()) {
      SendTrace(c, "The boot ROM asked for no more of " + name + " after " + std::to_string(sent) +
                       " of " + std::to_string(file.length()) + " bytes");
      return false;
    }
    const auto request = sahara::ParseReadData(link.raw_packet());
    if (!request) {
      const auto ended = sahara::ParseEndOfImageSuccess(link.raw_packet());
      SendTrace(
          c, ended ? "The boot ROM ended the image early, after " + std::to_string(sent) + " bytes"
                   : "The boot ROM did not accept " + name +
                         " as its programmer (it answered with something other than a "
                         "read request)");
      return false;
    }
    if (request->image_id != image_id) {
      SendTrace(c, "The boot ROM asked for image " + std::to_string(request->image_id) +
                       ", not for the programmer (image " + std::to_string(image_id) + ")");
      return false;
    }
    const auto length = sahara::ReadDataSpan(*request, file.length(), sent);
    if (!length) {
      SendTrace(c, "The boot ROM asked for " + std::to_string(request->length) + " bytes at " +
                       link::Hex32(request->offset) + ", past the end of " + name + " (" +
                       std::to_string(file.length()) + " bytes)");
      return false;
    }
    if (*length == 0 && ++stalled > kMaxStalledReads) {
      SendTrace(c, "The boot ROM keeps asking for no data; the programmer transfer is stuck");
      return false;
    }
    if (*length != 0) stalled = 0;
    data.resize(*length);
    if (file.Read(data) != data.size()) {
      SendTrace(c, "The flash programmer " + name + " ended early: it changed while it was read");
      return false;
    }
    if (!link.SaharaSendData(data)) {
      SendTrace(c, "Port Cannot Send desired data to the Phone");
      return false;
    }
    sent += data.size();
  }

  if (!link.SaharaCheckEndOfImage(image_id)) {
    SendTrace(c, "The boot ROM did not report the programmer image as received");
    return false;
  }
  if (!link.SaharaDone()) {
    SendTrace(c, "The boot ROM did not confirm the end of the transfer");
    return false;
  }
  const auto greet = [&] {
    channels().RunChannelOperation(kOpGetDiagStatus, c);
    std::vector<std::uint8_t> hello;
    return link.StreamHello(hello);
  };
  const std::uint64_t window =
      clock().Scaled(kAfterSaharaDoneMs) +
      std::uint64_t{kSaharaHelloAttempts - 1} * clock().Scaled(kSaharaHelloRetryMs);
  AnnounceWait(*this, c, "to start its flash programmer", window);
  if (link.link_timing() == link::LinkTiming::kFast) {
    // The programmer is asked until it answers, for as long as the fixed wait and the attempts
    // after it would have lasted.
    if (WaitBound(clock(), window).Until(greet, kHelloPollMs)) return true;
  } else {
    clock().Pause(kAfterSaharaDoneMs);
    for (int attempt = 1; attempt <= kSaharaHelloAttempts; ++attempt) {
      if (greet()) return true;
      if (attempt < kSaharaHelloAttempts) clock().Pause(kSaharaHelloRetryMs);
    }
  }
  // "Line %d，Hello fail！" with the full-width comma and exclamation mark.
  SendTrace(c, "Line " + std::to_string(c + 1) + "\xEF\xBC\x8CHello fail\xEF\xBC\x81");
  return false;
}

}  // namespace velto::engine
