#pragma once

// Request: the small HTTP/1.0 client that asks the router's web interface for its version. One
// request per connection; the reply is read until the router closes the connection or the
// reply time has passed, and what is kept of it is bounded.

#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/network.h"

namespace velto::host {

struct TransferResult {
  std::string sent;    // the request as sent (at most 1,023 bytes kept)
  std::string header;  // status line and header lines, up to and including the empty line
  std::string body;    // at most 64 KiB
  std::string error;   // why the transfer failed
};

class Request {
 public:
  // Connecting and the whole reply each have 5 s (scaled).
  static constexpr std::uint32_t kConnectMs = 5000;
  static constexpr std::uint32_t kReplyMs = 5000;

  Request(platform::Network& network, const platform::Clock& clock)
      : network_(network), clock_(clock) {}
  virtual ~Request() = default;

  // A form POST of `body`; header and body come back as UTF-8 text (converted from the system's
  // ANSI code page).
  bool SendRequest(std::string_view url, std::string_view body, TransferResult& result);
  // The transfer itself: the body bytes or none (a GET), the URL, one extra header line. False
  // with the reason in `result.error` when no connection is made, the request is not taken, or
  // the router sends nothing or nothing that begins with an HTTP status line.
  bool Transfer(const std::optional<std::string_view>& body, std::string_view url,
                std::string_view extra_header, TransferResult& result);

 private:
  platform::Network& network_;
  const platform::Clock& clock_;
};

}  // namespace velto::host
