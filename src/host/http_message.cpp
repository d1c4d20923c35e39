/*
 * Turns a URL into scheme, host, port and path, builds the one request from it, gathers a reply's
 * header and body under 64 KiB caps as bytes arrive, checks the status line and cuts fields out of
 * a version reply. ParseUrl's result feeds BuildRequest. A ReplyCollector keeps its state across
 * Feed calls, so each reply needs a fresh one; its header and body then go to HasStatusLine and
 * ParseVersionBody.
 */
#include "host/http_message.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace velto::host {
namespace {

// A longer scheme rejects the whole URL.
constexpr std::size_t kMaxScheme = 20;
constexpr std::size_t kMaxPath = 1024;

char Upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool HostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':';
}

}  // namespace

std::optional<Url> ParseUrl(std::string_view url) {
  Url out;
  std::size_t at = 0;
  const auto colon = url.find(':');
  // npos counts as greater than any index, so a colon with no slash after it still qualifies.
  const auto first_slash = url.find('/');
  // "host:port/path" has no scheme: only a colon before any slash and followed by "/" counts.
  if (colon != std::string_view::npos && colon < first_slash &&
      url.substr(colon + 1).starts_with("/")) {
    if (colon > kMaxScheme) return std::nullopt;
    out.scheme = std::string(url.substr(0, colon));
    at = colon + 1;
  } else {
    out.scheme = "HTTP";
  }
  std::transform(out.scheme.begin(), out.scheme.end(), out.scheme.begin(), Upper);
  // Both "//" and a single "/" are skipped, so "http:/a" names host a as well.
  if (url.substr(at).starts_with("//")) {
    at += 2;
  } else if (url.substr(at).starts_with("/")) {
    at += 1;
  }
  std::size_t end = at;
  while (end < url.size() && HostChar(url[end])) ++end;
  // The host stops at the first other character, so "a.b?q" gives host "a.b" and path "?q".
  std::string_view host = url.substr(at, end - at);
  const std::string_view path = url.substr(end);
  if (path.size() > kMaxPath) return std::nullopt;
  out.path = path.empty() ? "/" : std::string(path);
  if (const auto p = host.find(':'); p != std::string_view::npos) {
    const std::string_view digits = host.substr(p + 1);
    host = host.substr(0, p);
    // At most five digits, so stoul cannot overflow; "a:" with no digits fails.
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      return std::nullopt;
    }
    const unsigned long port = std::stoul(std::string(digits));
    if (port == 0 || port > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(port);
  }
  out.host = std::string(host);
  return out;
}

std::string BuildRequest(const Url& url, const std::optional<std::string_view>& body,
                         std::string_view extra_header) {
  // Appended piece by piece (GCC 12 warns falsely about "literal" + string at -O3).
  std::string r;
  // Any body, even an empty one, makes a POST; Content-Length follows only when it has bytes.
  r.append(body ? "POST " : "GET ");
  r.append(url.path);
  r.append(" HTTP/1.0\r\n");
  r.append(
      "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/vnd.ms-excel, "
      "application/msword, application/vnd.ms-powerpoint, */*\r\n");
  r.append("Accept-Language: en-us\r\n");
  r.append("Accept-Encoding: gzip, deflate\r\n");
  r.append("User-Agent: Mozilla/4.0\r\n");
  if (body && !body->empty()) {
    r.append("Content-Length: ");
    r.append(std::to_string(body->size()));
    r.append("\r\n");
  }
  r.append("Host: ");
  r.append(url.host);
  // Port 80 is left out of the Host line.
  if (url.port != 80) {
    r.push_back(':');
    r.append(std::to_string(url.port));
  }
  r.append("\r\n");
  // The header block ends with an empty line only if extra_header is empty or ends in its own
  // CRLF.
  r.append(extra_header);
  r.append("\r\n");
  if (body) r.append(*body);
  return r;
}

// Header bytes go one at a time until the line that ends it; whatever follows in the same call
// goes to the body.
bool ReplyCollector::Feed(std::string_view bytes) {
  std::size_t i = 0;
  while (!header_done_ && i < bytes.size()) {
    // Checked before each push, so the header never exceeds kMaxHeader; the rest of that call is
    // dropped.
    if (header_.size() >= kMaxHeader) {
      cut_ = true;
      return false;
    }
    const char c = bytes[i++];
    header_.push_back(c);
    if (c == '\n') {
      // A line holding only a CR counts as empty, so both "\n\n" and "\r\n\r\n" end the header.
      if (line_empty_) header_done_ = true;
      line_empty_ = true;
    } else if (c != '\r') {
      line_empty_ = false;
    }
  }
  const std::string_view rest = bytes.substr(i);
  // body_ never grows past kMaxBody, so room cannot underflow.
  const std::size_t room = kMaxBody - body_.size();
  body_.append(rest.substr(0, room));
  if (rest.size() > room) cut_ = true;
  // A body of exactly 64 KiB also returns false, though nothing was dropped.
  return !cut_ && body_.size() < kMaxBody;
}

bool HasStatusLine(std::string_view header) {
  const std::size_t end = header.find('\n');
  if (end == std::string_view::npos) return false;
  std::string_view line = header.substr(0, end);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.starts_with("HTTP/")) return false;
  std::size_t at = 5;
  const auto digits = [&line, &at](std::size_t min, std::size_t max) {
    std::size_t n = 0;
    while (at < line.size() && n < max && std::isdigit(static_cast<unsigned char>(line[at]))) {
      ++at, ++n;
    }
    return n >= min;
  };
  const auto take = [&line, &at](char c) {
    if (at >= line.size() || line[at] != c) return false;
    ++at;
    return true;
  };
  // HTTP/<major>.<minor> <three-digit code>, then the reason text or nothing.
  if (!digits(1, 3) || !take('.') || !digits(1, 3) || !take(' ') || !digits(3, 3)) return false;
  // The code must be followed by the line's end or a space, so "HTTP/1.1 2000" fails.
  return at == line.size() || line[at] == ' ';
}

WebVersionTexts ParseVersionBody(std::string_view body) {
  std::string upper(body);
  std::transform(upper.begin(), upper.end(), upper.begin(), Upper);
  std::vector<std::size_t> semis;
  // Only the first six semicolons are recorded; later ones do not matter.
  for (std::size_t i = 0; i < upper.size() && semis.size() < 6; ++i) {
    if (upper[i] == ';') semis.push_back(i);
  }
  WebVersionTexts out;
  if (!semis.empty()) {
    const auto colon = upper.find(':');
    const std::size_t from = colon == std::string::npos ? 0 : colon + 1;
    // Example: "v:abc;1.2;x;y;z;123;" gives key "ABC", text "1.2" and imei "123"; with no colon
    // the key starts at the body's start.
    if (colon == std::string::npos || colon < semis[0]) {
      out.version_key = upper.substr(from, semis[0] - from);
    }
  }
  if (semis.size() >= 2) out.version_text = upper.substr(semis[0] + 1, semis[1] - semis[0] - 1);
  if (semis.size() >= 6) out.imei = upper.substr(semis[4] + 1, semis[5] - semis[4] - 1);
  return out;
}

}  // namespace velto::host
