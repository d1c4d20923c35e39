// libFuzzer harness: arbitrary bytes as the router's web reply, fed in pieces of arbitrary sizes,
// then picked apart for the three version texts; and as a URL. Nothing may crash or keep more than
// the caps allow.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using velto::host::ReplyCollector;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ReplyCollector reply;
  // The first byte chooses the piece size, as a network would.
  const std::size_t piece = size > 0 ? 1 + data[0] % 97 : 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    if (!reply.Feed(bytes.substr(at, piece))) break;
  }
  if (reply.header().size() > ReplyCollector::kMaxHeader ||
      reply.body().size() > ReplyCollector::kMaxBody) {
    std::abort();
  }
  (void)velto::host::ParseVersionBody(reply.body());
  (void)velto::host::ParseVersionBody(bytes);
  if (const auto url = velto::host::ParseUrl(bytes)) {
    (void)velto::host::BuildRequest(*url, bytes.substr(0, 64), "X: y\r\n");
  }
  return 0;
}
