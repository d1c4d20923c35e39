// The flashing sequence of one channel: the programmer brought up, its security mode, the
// partition table, then every image of the file list by the writer the list names for it.
#include <algorithm>
#include <cctype>
#include <vector>

#include "commands/channel_service.h"
#include "commands/packet.h"
#include "engine/download_service.h"
#include "engine/image_file.h"
#include "engine/image_writers.h"

namespace velto::engine {
namespace {

// The progress value the image writes start from, after 19 for the security mode and 20 for the
// partition table.
constexpr int kStreamingBase = 21;
constexpr std::uint32_t kBeforeCombinedProgrammerMs = 2000;
// Limits on single-command payloads. A partition name of 1023 characters plus its terminating zero
// makes 1024 bytes.
constexpr std::size_t kMaxTableBytes = 1024;
constexpr std::size_t kMaxHeaderBytes = 1023;
constexpr std::size_t kMaxPartitionName = 1023;

// The file name without folder and extension: the text up to the last dot (none without a dot).
std::string Stem(const std::string& path) {
  const std::string name = FileNameOf(path);
  const auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  // Characters go through unsigned char because std::tolower is undefined for negative values
  // other than EOF.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A small package file (partition table, multi-image header) read whole, refused beyond `limit`.
bool ReadSmallFile(const std::string& path, std::size_t limit, std::vector<std::uint8_t>& bytes,
                   std::string& problem) {
  ImageFile file;
  if (!file.Open(path)) {
    problem = "cannot open " + FileNameOf(path);
    return false;
  }
  if (file.length() < 1) {
    problem = FileNameOf(path) + " is empty";
    return false;
  }
  if (file.length() > limit) {
    problem = FileNameOf(path) + " is " + std::to_string(file.length()) + " bytes; at most " +
              std::to_string(limit) + " fit the command";
    return false;
  }
  bytes.resize(static_cast<std::size_t>(file.length()));
  // A single Read must return the full size, so a file that shrank after Open fails here.
  if (file.Read(bytes) != bytes.size()) {
    problem = FileNameOf(path) + " could not be read whole";
    return false;
  }
  return true;
}

}  // namespace

// Clears the session's failure before flashing, then hands SettleFailure the outcome together with
// a default sentence.
bool CDownloadService::FlashChannel(DownloadRequest& request) {
  RouterSession& session = Session(request.channel);
  session.ClearFailure();
  const bool flashed = FlashImages(request);
  session.SettleFailure(flashed, "The flash failed");
  return flashed;
}

bool CDownloadService::FlashImages(DownloadRequest& request) {
  const int c = request.channel;
  CPacket& link = packet(c);
  // Queried once, this state goes to EnterProgrammer and to every image job, where FinishRawImage
  // uses it to decide the appsboot.mbn wait.
  const bool flash_state = link.QueryA5State();
  if (!EnterProgrammer(request, flash_state)) return false;

  SendKey(c, "ID_HINT_SENDSECURITYCODE");
  SendProgress(c, 19);
  if (!link.StreamSecurityMode(config().trust_mode)) {
    SendTrace(c, link.LastError());
    Fail(c, LinkFailure(c, "ID_ERROR_SENDSECURITYCODE"));
    return false;
  }

  SendKey(c, "ID_HINT_DOWNPARTITION");
  SendProgress(c, 20);
  if (!SendPartitionTable(c, OverwritesPartitionTable(c))) {
    Fail(c, LinkFailure(c, "ID_ERROR_DOWNPARTITION"));
    return false;
  }

  // bytes_done is shared by reference with every writer job, so each image's progress share starts
  // where the previous one ended, measured against total.
  std::uint64_t bytes_done = 0;
  const std::uint64_t total = config().total_image_bytes;
  for (const config::DownloadFileEntry& entry : config().file_list) {
    const std::string stem = Stem(entry.path);
    // The combined programmer image gets a 2-second pause before it is written. The compare
    // ignores case, so a stem of "NANDPRGCOMBINED" matches too.
    if (EqualsIgnoringCase(stem, "nandprgcombined")) clock().Pause(kBeforeCombinedProgrammerMs);
    const std::string text = KeyText("ID_HINT_DOWNSDPFILE");
    SendKeyedHint(c, "ID_HINT_DOWNSDPFILE", text + stem + "...");
    SendTrace(c, text + stem + "(" + std::to_string(entry.download_type) + ")");
    // The first image that fails stops the loop; later images are not written.
    if (!WriteImageFile(entry, c, kStreamingBase, bytes_done, total, flash_state)) {
      Fail(c,
           {LinkCause(c), "ID_ERROR_DOWNSDPFILE",
            KeyText("ID_ERROR_DOWNSDPFILE") + " download is fail " + stem + "..."},
           FailNotice::kKeyedTrace);
      return false;
    }
  }
  return true;
}

// Reads partition.mbn whole (1 to 1024 bytes) and streams it with the overwrite flag. Each failure
// is traced here, and the caller records the failure key.
bool CDownloadService::SendPartitionTable(int channel, bool override_table) {
  std::vector<std::uint8_t> table;
  std::string problem;
  if (!ReadSmallFile(PackageFilePath(config().package_folder, "partition.mbn"), kMaxTableBytes,
                     table, problem)) {
    SendTrace(channel, "The partition table cannot be sent: " + problem);
    return false;
  }
  CPacket& link = packet(channel);
  if (!link.StreamPartitionTable(override_table, table)) {
    SendTrace(channel, link.LastError());
    return false;
  }
  return true;
}

bool CDownloadService::WriteImageFile(const config::DownloadFileEntry& entry, int channel, int base,
                                      std::uint64_t& bytes_done, std::uint64_t total,
                                      bool flash_state) {
  CPacket& link = packet(channel);
  // Built before the open, so the open's failure can already use the job's name and FailKey.
  const writers::ImageJob job{*this, entry, channel, base, bytes_done, total, flash_state};

  bool opened = true;
  // The entry chooses the open step. hd_file 1 sends the file itself as the open payload.
  // open_code 0 skips opening. open_multi_with_name 0 opens with no payload. Otherwise the
  // partition name is sent with a trailing zero.
  if (entry.hd_file == 1) {
    // The file is the open command's own payload; nothing else is written for it.
    std::vector<std::uint8_t> header;
    std::string problem;
    if (!ReadSmallFile(entry.path, kMaxHeaderBytes, header, problem)) {
      SendHint(channel, "The image header cannot be sent: " + problem);
      return false;
    }
    if (link.StreamOpenMultiImage(entry.open_code, header)) return true;
    // A refused header open falls through to the shared open failure below.
    opened = false;
  } else if (entry.open_code == 0) {
    // The programmer needs no open command for this image.
  } else if (entry.open_multi_with_name == 0) {
    opened = link.StreamOpenMultiImage(entry.open_code);
  } else {
    if (entry.partition_name.size() > kMaxPartitionName) {
      SendHint(channel, "The partition name of " + job.name() + " is longer than " +
                            std::to_string(kMaxPartitionName) + " characters");
      return false;
    }
    std::vector<std::uint8_t> name(entry.partition_name.begin(), entry.partition_name.end());
    name.push_back(0);
    opened = link.StreamOpenMultiImage(entry.open_code, name);
  }
  if (!opened) {
    SendTrace(channel, link.LastError());
    job.FailKey("ID_ERROR_OPENMULTI");
    return false;
  }

  // download_type picks the writer. The HIGHSPEED_QSC type is refused, and a value outside the
  // enumerators leaves the switch and reaches the unknown-type hint.
  switch (static_cast<config::DownloadType>(entry.download_type)) {
    case config::DownloadType::kNormal:
      return writers::WriteNormal(job);
    case config::DownloadType::kStreamAsy:
      return writers::WriteStreamAsy(job);
    case config::DownloadType::kHighSpeedQsc:
      SendHint(channel, job.name() + ": the HIGHSPEED_QSC transfer is not supported");
      return false;
    case config::DownloadType::kHighSpeedMdm:
      return writers::WriteHighSpeedMdm(job);
    case config::DownloadType::kChecksum:
      return writers::WriteChecksum(job);
  }
  SendHint(channel, job.name() + ": unknown transfer type " + std::to_string(entry.download_type));
  return false;
}

}  // namespace velto::engine
