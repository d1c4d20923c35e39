// Steps whose work is still being built elsewhere: each reports that it is not available and
// fails, so the operations that call them end cleanly. Removed as the real steps arrive.
#include "engine/download_service.h"

namespace velto::engine {

std::int32_t CDownloadService::GetPhoneVersion(int channel, int, std::string& version_text) {
  version_text.clear();
  SendTrace(channel, "The router probe is not available in this build");
  return -1;
}

bool CDownloadService::LoadProgrammerDmss(int channel, bool) {
  SendTrace(channel, "Programmer loading is not available in this build");
  return false;
}

bool CDownloadService::StartProgrammerDmss(DownloadRequest& request) {
  SendTrace(request.channel, "Programmer loading is not available in this build");
  return false;
}

bool CDownloadService::LoadProgrammerSahara(int channel) {
  SendTrace(channel, "Programmer loading is not available in this build");
  return false;
}

bool CDownloadService::FlashChannel(DownloadRequest& request) {
  SendTrace(request.channel, "Flashing is not available in this build");
  return false;
}

bool CDownloadService::SendPartitionTable(int channel, bool) {
  SendTrace(channel, "Flashing is not available in this build");
  return false;
}

bool CDownloadService::WriteImageFile(const config::DownloadFileEntry&, int channel, int,
                                      std::uint64_t&, std::uint64_t, bool) {
  SendTrace(channel, "Flashing is not available in this build");
  return false;
}

bool CDownloadService::ResetMobileSDP(DownloadRequest& request) {
  SendTrace(request.channel, "The reset and reconnect is not available in this build");
  return false;
}

}  // namespace velto::engine
