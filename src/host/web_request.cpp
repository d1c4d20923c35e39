#include "host/web_request.h"

#include <vector>

#include "config/xml_encoding.h"
#include "host/http_message.h"
#include "platform/codepage.h"

namespace velto::host {
namespace {

constexpr std::size_t kMaxSentCopy = 1023;

std::string FromAnsi(const std::string& bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto wide =
      platform::DecodeCodePage(platform::SystemAnsiCodePage(), std::span(data, bytes.size()));
  // A code page this system cannot convert: keep the bytes, made valid UTF-8.
  return wide ? config::Utf16ToUtf8(*wide) : config::Utf16ToUtf8(config::Utf8ToUtf16(bytes));
}

}  // namespace

bool Request::SendRequest(std::string_view url, std::string_view body, TransferResult& result) {
  const bool ok =
      Transfer(body, url, "Content-Type: application/x-www-form-urlencoded\r\n", result);
  result.header = FromAnsi(result.header);
  result.body = FromAnsi(result.body);
  return ok;
}

bool Request::Transfer(const std::optional<std::string_view>& body, std::string_view url,
                       std::string_view extra_header, TransferResult& result) {
  result = {};
  const auto parsed = ParseUrl(url);
  if (!parsed) {
    result.error = "the address " + std::string(url) + " does not parse";
    return false;
  }
  if (parsed->scheme != "HTTP") {
    result.error = "only http addresses are asked, not " + parsed->scheme;
    return false;
  }
  if (parsed->host.empty()) {
    result.error = "no router address";
    return false;
  }
  auto connection =
      network_.Connect(parsed->host, parsed->port, clock_.Scaled(kConnectMs), result.error);
  if (!connection) return false;

  const std::string request = BuildRequest(*parsed, body, extra_header);
  result.sent = request.substr(0, kMaxSentCopy);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.data());
  if (!connection->SendAll(std::span(bytes, request.size()), clock_.Scaled(kConnectMs))) {
    result.error = "the router did not take the request";
    return false;
  }

  // The router answers and closes; a reply that is late or comes in pieces is still read whole,
  // and one that never ends is cut at the reply time.
  ReplyCollector reply;
  const std::uint32_t reply_ms = clock_.Scaled(kReplyMs);
  const std::uint64_t deadline = clock_.NowMs() + reply_ms;
  std::vector<std::uint8_t> buf(4096);
  bool ended = false;  // closed or reset by the router, rather than out of time
  for (;;) {
    const std::uint64_t now = clock_.NowMs();
    if (now >= deadline) break;
    std::size_t got = 0;
    const auto status = connection->Receive(buf, static_cast<std::uint32_t>(deadline - now), got);
    if (status == platform::ReceiveStatus::kData) {
      if (!reply.Feed(std::string_view(reinterpret_cast<const char*>(buf.data()), got))) break;
      continue;
    }
    if (status == platform::ReceiveStatus::kTimeout) continue;
    ended = true;
    break;  // closed, or reset: what arrived is the reply
  }
  // Nothing at all, or bytes that are no HTTP reply, is no answer: taken as an empty reply it
  // would pass for a router that has no version to tell.
  if (reply.header().empty()) {
    result.error = ended ? "the router closed the connection without a reply"
                         : "the router sent nothing within " + std::to_string(reply_ms) + " ms";
    return false;
  }
  if (!HasStatusLine(reply.header())) {
    result.error = "the router's reply has no HTTP status line";
    return false;
  }
  result.header = reply.header();
  result.body = reply.body();
  return true;
}

}  // namespace velto::host
