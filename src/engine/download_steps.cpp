// The steps the download and the repair share around the flashing: the package check, the
// special download mode check, the barcode, the factory test mode (FTM) and the calibration
// backup before the download and its restore after it.
#include <algorithm>
#include <array>
#include <filesystem>

#include "calibration/backup_folder.h"
#include "commands/channel_service.h"
#include "commands/diag_codec.h"
#include "commands/packet.h"
#include "engine/download_service.h"
#include "engine/nv_backup.h"
#include "engine/programmer_image.h"
#include "engine/step_text.h"
#include "platform/codepage.h"

namespace velto::engine {
namespace {

namespace fs = std::filesystem;

// The pause between FTM attempts; the first attempt of each retry loop goes without it.
constexpr std::uint32_t kFtmRetryWaitMs = 1000;
// A package file below this size counts as missing, so a 0- or 1-byte file fails the check.
constexpr std::uintmax_t kMinPackageFileBytes = 2;

// The part of a configured path after its last separator.
std::string FileNameOf(const std::string& path) {
  // Both separators count, so "a\\b/c.mbn" gives "c.mbn"; a path with neither is returned whole.
  const auto cut = path.find_last_of("\\/");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Takes the barcode bytes up to the first zero, or all of them when there is none, decodes them
// from the system ANSI code page and re-encodes them as UTF-8. When decoding fails the raw bytes
// are returned. When re-encoding fails the result is empty, and ReadBarcodeNv treats an empty
// result as no barcode.
std::string BarcodeText(std::span<const std::uint8_t> bytes) {
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  const std::span<const std::uint8_t> text(bytes.begin(), end);
  const auto wide = platform::DecodeCodePage(platform::SystemAnsiCodePage(), text);
  if (!wide) return std::string(text.begin(), text.end());
  return platform::EncodeCodePage(platform::kCodePageUtf8, *wide).value_or(std::string());
}

// True only when nv_option is 2 and ufi_device is non-zero; only then does RestoreAfterDownload
// write the MAC back.
bool MacUfiEnabled(const config::DownloadServiceConfig& cfg) {
  return cfg.nv_option == 2 && cfg.ufi_device != 0;
}

}  // namespace

// Checks that the package folder exists and that each file the run reads is at least two bytes
// long. These are the two programmer files, partition.mbn and every file-list entry, each looked
// up in that folder by its file name alone. Returns the first problem found, or nullopt when there
// is none.
std::optional<Failure> CDownloadService::PackageProblem() const {
  const auto& cfg = config();
  std::vector<std::string> names = {kFlashProgrammerFile, kSecondProgrammerFile, "partition.mbn"};
  for (const auto& entry : cfg.file_list) names.push_back(FileNameOf(entry.path));
  const fs::path folder(cfg.package_folder);
  std::error_code ec;
  if (cfg.package_folder.empty() || !fs::is_directory(folder, ec)) {
    return Failure{Cause::kPackage, "", "The package folder " + cfg.package_folder + " is missing"};
  }
  for (const auto& name : names) {
    // file_size sets ec for a missing file or one it cannot size, so both cases are reported as
    // missing.
    const auto size = fs::file_size(folder / name, ec);
    if (ec || size < kMinPackageFileBytes) {
      return Failure{Cause::kPackage, "", "The package file " + name + " is missing or too short"};
    }
  }
  return std::nullopt;
}

// Up to three queries. After each failed one the diag status is read before the next, with no
// pause between rounds.
bool CDownloadService::CheckDownloadMode(int channel) {
  for (int round = 0; round < 3; ++round) {
    if (channels().RunChannelOperation(kOpQuerySpecialDLMode, channel) == 0) return true;
    channels().RunChannelOperation(kOpGetDiagStatus, channel);
  }
  return false;
}

bool CDownloadService::ReadBarcodeNv(int channel, std::array<std::uint8_t, 20>& barcode,
                                     std::array<std::uint8_t, 50>& barcode_padded) {
  NvData data{};
  std::uint16_t status = 0;
  // A failed NV read leaves both arrays untouched and returns false.
  if (!packet(channel).ReadNvItem(diag::kNvItemBarcode, data, status)) return false;
  std::copy_n(data.begin(), barcode.size(), barcode.begin());
  barcode_padded.fill(0);
  // The padded copy takes 22 bytes of the item, two more than the plain barcode, and zeros fill
  // the rest of its 50.
  std::copy_n(data.begin(), 22, barcode_padded.begin());
  const std::string text = BarcodeText(barcode);
  SendTrace(channel, "Barcode:" + text);
  // A barcode whose first byte is zero gives empty text and counts as not read.
  return !text.empty();
}

// Op 0 asks the router into FTM with a raw control request. Op 1 clears the FTM flag NV item by
// writing zeros. Any other op returns true without doing anything.
bool CDownloadService::FtmControl(int op, int channel) {
  if (op == 0) {
    const auto request = diag::BuildControlRequest(diag::kControlFtm);
    std::array<std::uint8_t, 3> reply{};
    std::size_t length = reply.size();
    if (channels().RawTransfer(channel, request, reply, length) != 0) return false;
    // Bytes of a reply that did not decode (a bad CRC, a stray echo) do not prove the change; the
    // router accepts by echoing the request.
    return length == 0 && std::equal(reply.begin(), reply.end(), request.begin(), request.end());
  }
  if (op == 1) {
    const NvData zeros{};
    // Starts non-zero, so only a status that the write reports as 0 passes.
    std::uint16_t status = 0xFFFF;
    return packet(channel).WriteNvItem(diag::kNvItemFtmFlag, zeros, status) && status == 0;
  }
  return true;
}

// Three attempts at FTM entry, each with a longer hint. The failure is recorded with the link's
// cause and reason only after the last attempt.
bool CDownloadService::EnterFtmWithRetries(int channel) {
  static constexpr std::array<const char*, 3> kHints = {"Enter FTM .", "Enter FTM ..",
                                                        "Enter FTM ..."};
  for (std::size_t attempt = 0; attempt < kHints.size(); ++attempt) {
    if (attempt > 0) clock().Pause(kFtmRetryWaitMs);
    SendHint(channel, kHints[attempt]);
    if (FtmControl(0, channel)) return true;
  }
  Fail(channel,
       {LinkCause(channel), "",
        "The router would not enter its factory test mode: " + LinkReason(channel)},
       FailNotice::kHint, "Enter FTM Fail ...");
  return false;
}

bool CDownloadService::ClearFtmFlagWithRetries(int channel) {
  // Index 0 is never sent: the first attempt runs with no hint and no pause.
  static constexpr std::array<const char*, 3> kHints = {nullptr, "Write NV ..", "Write NV ..."};
  for (std::size_t attempt = 0; attempt < kHints.size(); ++attempt) {
    if (attempt > 0) {
      clock().Pause(kFtmRetryWaitMs);
      SendHint(channel, kHints[attempt]);
    }
    if (FtmControl(1, channel)) return true;
  }
  Fail(channel,
       {LinkCause(channel), "",
        "The router's factory test flag (NV 453) could not be cleared: " + LinkReason(channel)},
       FailNotice::kHint, "Write NV 453 Fail ...");
  return false;
}

// Returns false at once when FTM cannot be entered, before any read. A failed barcode read does
// not stop the backup: barcode_ok carries 0 into the NV and PC backups. A non-zero nv_option asks
// for the board NV backup; only when it succeeds is nv_backed_up set and the session told to keep
// its partition table.
bool CDownloadService::BackupBeforeDownload(DownloadRequest& request, BackupInfo& info) {
  const int c = request.channel;
  if (!EnterFtmWithRetries(c)) return false;
  info.barcode_ok = ReadBarcodeNv(c, info.barcode, info.barcode_padded) ? 1 : 0;
  if (config().nv_option != 0 && BoardNvBackup(info.barcode_ok != 0, c)) {
    info.nv_backed_up = 1;
    Session(c).KeepPartitionTable();
  }
  // The MAC is read after the NV items and files and goes into the same new backup, so that the
  // backup is never in place without it.
  return BackupToPc(*this, info.barcode_ok != 0, c, info);
}

bool CDownloadService::RestoreAfterDownload(DownloadRequest& request, BackupInfo& info) {
  const int c = request.channel;
  const auto& cfg = config();
  // With nv_option 1 or 2 a failed NV restore ends the step before any MAC write.
  if ((cfg.nv_option == 1 || cfg.nv_option == 2) && !RestoreNv(c, info)) return false;
  if (MacUfiEnabled(cfg)) {
    std::string fallback;
    // The MAC is the stored text up to its first NUL, or the whole array when it has none.
    const auto end = std::find(info.mac.begin(), info.mac.end(), '\0');
    const std::string mac(info.mac.begin(), end);
    if (!packet(c).WriteMac(static_cast<std::uint32_t>(cfg.mac_command_selector), mac, fallback)) {
      Fail(c, {LinkCause(c), "", "The WiFi MAC could not be written back: " + LinkReason(c)},
           FailNotice::kTrace, "还原WIFI地址失败！");
      return false;
    }
    // Failures of the two calibration mode calls are only traced; the restore still returns true.
    if (info.mac_valid) {
      if (!packet(c).CalModeOff()) SendTrace(c, "还原SSID失败！");
      if (!packet(c).CalModeOn()) SendTrace(c, "还原WIFI密码失败！");
    }
  }
  return true;
}

}  // namespace velto::engine
