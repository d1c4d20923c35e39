/*
 * Finds the router as the gateway of the adapter carrying the host's address, then posts the
 * version form there through Request and keeps what the reply's body parses into; error_ is
 * cleared at each query, so it holds only the latest failure.
 */
#include "host/web_version.h"

#include "host/http_message.h"

namespace velto::host {

void WebVersionQuery::FindRouterAddress() {
  const auto host = network_.HostAddress();
  if (!host) return;
  for (const auto& adapter : network_.Adapters()) {
    if (adapter.address == *host && !adapter.gateway.empty()) router_address_ = adapter.gateway;
  }
}

std::optional<std::string> WebVersionQuery::QueryWebVersion() {
  const std::string url = "http://" + router_address_ + std::string(kVersionQueryPath);
  Request request(network_, clock_);
  TransferResult result;
  error_.clear();
  if (!request.SendRequest(url, kVersionQueryBody, result)) {
    error_ = result.error;
    return std::nullopt;
  }
  // An empty body returns "" and leaves version_key_ and imei_ from any earlier query.
  if (result.body.empty()) return std::string();
  WebVersionTexts texts = ParseVersionBody(result.body);
  version_key_ = std::move(texts.version_key);
  imei_ = std::move(texts.imei);
  return texts.version_text;
}

}  // namespace velto::host
