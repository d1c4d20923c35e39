// The backup-only and restore-only operations.
#include "engine/download_service.h"

namespace velto::engine {

// Both operations only send a sentence on the request's channel and return -1. No command goes to
// the router.
std::int32_t CDownloadService::Operation_BackupNV(DownloadRequest& request) {
  SendTrace(request.channel, "The backup operation is not available yet");
  return -1;
}

std::int32_t CDownloadService::Operation_RestoreNV(DownloadRequest& request) {
  SendTrace(request.channel, "The restore operation is not available yet");
  return -1;
}

}  // namespace velto::engine
