// The download operation: check, back up, flash, reset, restore.
#include "engine/download_service.h"

namespace velto::engine {

std::int32_t CDownloadService::Operation_Download(DownloadRequest& request) {
  SendTrace(request.channel, "The download operation is not available yet");
  return -1;
}

}  // namespace velto::engine
