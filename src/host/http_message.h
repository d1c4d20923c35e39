#pragma once

// The bytes of the web client's one request and what it keeps of a reply: pure functions, so the
// exact request and every hostile reply can be tested without a socket.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velto::host {

struct Url {
  std::string scheme;  // upper case, "HTTP" when the URL names none
  std::string host;
  std::uint16_t port = 80;
  std::string path;  // "/" when empty
};

// Scheme before the first ":" (at most 20 characters), then "/" or "//", the host as the run of
// letters, digits, "-", "." and ":", an optional ":port", the rest the path (at most 1,024
// characters). Nothing when a part does not fit.
std::optional<Url> ParseUrl(std::string_view url);

// The request: method line, the fixed header lines, Content-Length when there is a body, Host,
// the extra header line, the empty line and the body. A body (even an empty one) makes it a POST.
std::string BuildRequest(const Url& url, const std::optional<std::string_view>& body,
                         std::string_view extra_header);

// Collects a reply as it arrives. The header ends with the LF that closes an empty line; both
// parts are capped, and once the body is full no more is wanted.
class ReplyCollector {
 public:
  static constexpr std::size_t kMaxHeader = 64 * 1024;
  static constexpr std::size_t kMaxBody = 64 * 1024;

  // Takes bytes; false once nothing more is wanted (the kept parts are full).
  bool Feed(std::string_view bytes);
  const std::string& header() const { return header_; }
  const std::string& body() const { return body_; }
  bool header_done() const { return header_done_; }
  bool cut() const { return cut_; }  // bytes beyond a cap were dropped

 private:
  std::string header_;
  std::string body_;
  bool header_done_ = false;
  bool line_empty_ = true;  // nothing but a CR since the last LF
  bool cut_ = false;
};

// True when the header begins with a whole HTTP status line ("HTTP/1.0 200 OK", any status
// code): the mark of a reply at all. Bytes without one are not an answer from a web server.
bool HasStatusLine(std::string_view header);

struct WebVersionTexts {
  std::string version_text;  // field 2
  std::string version_key;   // after the first ":" up to the first ";"
  std::string imei;          // field 6
};

// Upper-cases the body (ASCII letters) and picks out the three texts; empty texts where the body
// has too few separators.
WebVersionTexts ParseVersionBody(std::string_view body);

}  // namespace velto::host
