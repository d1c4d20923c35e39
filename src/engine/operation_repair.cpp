// The repair operation: flash a router that cannot identify itself and restore its saved backup.
#include "engine/download_service.h"

namespace velto::engine {

std::int32_t CDownloadService::Operation_Repair(DownloadRequest& request) {
  SendTrace(request.channel, "The repair operation is not available yet");
  return -1;
}

}  // namespace velto::engine
