#pragma once

// The router's version through its web interface, for when it shows no diagnostic port: its
// address is the gateway of the host's adapter, and one form POST returns the version text, the
// version key and the IMEI.

#include <optional>
#include <string>

#include "host/web_request.h"

namespace velto::host {

inline constexpr std::string_view kVersionQueryBody =
    "goformId=ONLINE_UPGRADE_TOOL&command=get_current_version";
inline constexpr std::string_view kVersionQueryPath = "/goform/goform_process";
// What the dialog shows as the version when the web query failed.
inline constexpr const char* kWebVersionFailedText = "ERROR";

class WebVersionQuery {
 public:
  WebVersionQuery(platform::Network& network, const platform::Clock& clock)
      : network_(network), clock_(clock) {}

  // The gateway of the adapter whose address is the host's; the last such adapter wins. Without
  // one the address stays as it was.
  void FindRouterAddress();
  // The version text; nothing when the transfer failed (no connection, or no reply with an HTTP
  // status line: error() says why); empty when the reply had no body. A non-empty reply also
  // sets the version key and the IMEI.
  std::optional<std::string> QueryWebVersion();

  const std::string& router_address() const { return router_address_; }
  void set_router_address(std::string address) { router_address_ = std::move(address); }
  const std::string& version_key() const { return version_key_; }
  const std::string& imei() const { return imei_; }
  // Why the last query failed.
  const std::string& error() const { return error_; }

 private:
  platform::Network& network_;
  const platform::Clock& clock_;
  std::string router_address_;
  std::string version_key_;
  std::string imei_;
  std::string error_;
};

}  // namespace velto::host
