// The web client's request bytes and what it makes of replies, without a socket.
#include "host/http_message.h"

#include <gtest/gtest.h>

#include <optional>

#include "host/web_version.h"

namespace velto::host {
namespace {

TEST(Url, PartsAsTheClientUsesThem) {
  struct Case {
    const char* url;
    bool ok;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"http://192.168.0.1/goform/goform_process", true, "HTTP", "192.168.0.1", 80,
       "/goform/goform_process"},
      {"HTTP://127.0.0.1:18080/goform/goform_process", true, "HTTP", "127.0.0.1", 18080,
       "/goform/goform_process"},
      {"http://router", true, "HTTP", "router", 80, "/"},
      {"192.168.0.1/x", true, "HTTP", "192.168.0.1", 80, "/x"},
      {"ftp://host/file", true, "FTP", "host", 80, "/file"},
      {"http:///goform", true, "HTTP", "", 80, "/goform"},  // no router address yet
      {"http://host:99999/", false, "", "", 0, ""},
      {"http://host:/", false, "", "", 0, ""},
      {"abcdefghijklmnopqrstuvwxyz://host/", false, "", "", 0, ""},
  };
  for (const auto& c : cases) {
    const auto url = ParseUrl(c.url);
    ASSERT_EQ(url.has_value(), c.ok) << c.url;
    if (!c.ok) continue;
    EXPECT_EQ(url->scheme, c.scheme) << c.url;
    EXPECT_EQ(url->host, c.host) << c.url;
    EXPECT_EQ(url->port, c.port) << c.url;
    EXPECT_EQ(url->path, c.path) << c.url;
  }
  EXPECT_FALSE(ParseUrl("http://h/" + std::string(1100, 'p')).has_value());
}

TEST(Request, TheVersionQueryBytesExactly) {
  const auto url = ParseUrl("http://192.168.0.1/goform/goform_process");
  ASSERT_TRUE(url);
  const std::string request =
      BuildRequest(*url, kVersionQueryBody, "Content-Type: application/x-www-form-urlencoded\r\n");
  EXPECT_EQ(request,
            "POST /goform/goform_process HTTP/1.0\r\n"
            "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, "
            "application/vnd.ms-excel, application/msword, application/vnd.ms-powerpoint, */*\r\n"
            "Accept-Language: en-us\r\n"
            "Accept-Encoding: gzip, deflate\r\n"
            "User-Agent: Mozilla/4.0\r\n"
            "Content-Length: 56\r\n"
            "Host: 192.168.0.1\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\n"
            "\r\n"
            "goformId=ONLINE_UPGRADE_TOOL&command=get_current_version");
  EXPECT_EQ(kVersionQueryBody.size(), 56u);
  // Without a body it is a GET with no length; a port other than 80 shows in the Host line.
  const auto other = ParseUrl("http://127.0.0.1:8080/");
  EXPECT_EQ(BuildRequest(*other, std::nullopt, "").substr(0, 17), "GET / HTTP/1.0\r\nA");
  const std::string get = BuildRequest(*other, std::nullopt, "");
  EXPECT_EQ(get.find("Content-Length"), std::string::npos);
  EXPECT_NE(get.find("\r\nHost: 127.0.0.1:8080\r\n\r\n"), std::string::npos);
}

// Feeding in pieces shows that the header/body split is found even when the blank line straddles
// Feed calls; the header keeps its terminating blank line, and every later byte goes to the body.
TEST(ReplyCollector, SplitsHeaderAndBodyAndBoundsBoth) {
  {
    ReplyCollector r;
    // In pieces, the blank line split across them; LF-only lines end the header too.
    EXPECT_TRUE(r.Feed("HTTP/1.0 404 Not Found\r\nServer: x\r"));
    EXPECT_TRUE(r.Feed("\n\r"));
    EXPECT_TRUE(r.Feed("\nbody;"));
    EXPECT_TRUE(r.Feed("more"));
    EXPECT_TRUE(r.header_done());
    EXPECT_EQ(r.header(), "HTTP/1.0 404 Not Found\r\nServer: x\r\n\r\n");
    EXPECT_EQ(r.body(), "body;more");
  }
  {
    ReplyCollector r;
    EXPECT_TRUE(r.Feed("HTTP/1.0 200 OK\nA: b\n\nx"));
    EXPECT_EQ(r.body(), "x");
  }
  {
    // A first 40000-byte chunk fits under kMaxBody, and Feed returns true; the second would bring
    // the body to 80000. Only enough of it to reach kMaxBody is kept, Feed returns false to say no
    // more is wanted, and cut() records the loss.
    ReplyCollector r;  // a body that would never end is kept to 64 KiB, then nothing is wanted
    EXPECT_TRUE(r.Feed("HTTP/1.0 200 OK\r\n\r\n"));
    const std::string chunk(40000, 'a');
    EXPECT_TRUE(r.Feed(chunk));
    EXPECT_FALSE(r.Feed(chunk));
    EXPECT_EQ(r.body().size(), ReplyCollector::kMaxBody);
    EXPECT_TRUE(r.cut());
  }
  {
    // With no line end ever seen, the header stops growing at kMaxHeader, header_done() stays
    // false and no byte reaches the body.
    ReplyCollector r;  // a header without end is bounded too
    EXPECT_FALSE(r.Feed(std::string(ReplyCollector::kMaxHeader + 10, 'h')));
    EXPECT_FALSE(r.header_done());
    EXPECT_EQ(r.header().size(), ReplyCollector::kMaxHeader);
    EXPECT_TRUE(r.body().empty());
  }
}

// A reply needs "HTTP/" in upper case at the very start, one space, exactly three status digits,
// and a line end (CRLF or bare LF) after the status line; the reason text may be missing.
TEST(ReplyCollector, AStatusLineMarksAReply) {
  struct Case {
    const char* header;
    bool reply;
  };
  const Case cases[] = {
      {"HTTP/1.0 200 OK\r\n\r\n", true},
      {"HTTP/1.1 404 Not Found\r\n", true},
      {"HTTP/1.0 200\n", true},  // no reason text, bare LF
      {"", false},
      {"HTTP/1.0 200 OK", false},  // cut before its line end
      {"k:v;a;b;c;d;e;\r\n", false},
      {"http/1.0 200 OK\r\n", false},
      {"HTTP/1.0 20 OK\r\n", false},
      {"HTTP/1.0 2000 OK\r\n", false},
      {"HTTP/1.0  200 OK\r\n", false},
      {"HTTP/ 200 OK\r\n", false},
      {"<html>HTTP/1.0 200 OK\r\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(HasStatusLine(c.header), c.reply) << c.header;
}

// The body is read as ';'-separated fields. The key is the text after the first ':' of field 0
// (all of field 0 when it has no ':'), upper-cased. The version is field 1 and the IMEI is field
// 5. A field counts only when a ';' ends it, so "k:v;only one" gives no version.
TEST(VersionBody, PicksTheThreeTexts) {
  struct Case {
    const char* body;
    const char* key;
    const char* version;
    const char* imei;
  };
  const Case cases[] = {
      {"code:abc123;build7;x;y;z;123456789012345;w", "ABC123", "BUILD7", "123456789012345"},
      {"no separators at all", "", "", ""},
      {"k:v;only one", "V", "", ""},
      {"k:v;two;", "V", "TWO", ""},
      {"k:v;a;b;c;", "V", "A", ""},
      {"k:v;a;b;c;d;", "V", "A", ""},
      {"k:v;a;b;c;d;e;", "V", "A", "E"},
      {"nocolon;a;", "NOCOLON", "A", ""},
      {"a;b:c;", "", "B:C", ""},  // the first ":" after the first ";": no key
      {"k:;;;;;;", "", "", ""},
  };
  for (const auto& c : cases) {
    const auto t = ParseVersionBody(c.body);
    EXPECT_EQ(t.version_key, c.key) << c.body;
    EXPECT_EQ(t.version_text, c.version) << c.body;
    EXPECT_EQ(t.imei, c.imei) << c.body;
  }
  // Binary bytes and NULs pass through without harm.
  const auto t = ParseVersionBody(std::string_view("\x01\xFF:\x80;v\0x;", 9));
  EXPECT_EQ(t.version_key, "\x80");
  EXPECT_EQ(t.version_text, std::string("V\0X", 3));
}

// A host whose adapters the test names.
class FakeNetwork final : public platform::Network {
 public:
  // HostAddress hands back this value; nullopt stands for a host with no address.
  std::optional<std::string> host;
  std::vector<platform::NetworkAdapter> adapters;
  std::optional<std::string> HostAddress() override { return host; }
  std::vector<platform::NetworkAdapter> Adapters() override { return adapters; }
  // Every connection fails with this text, so a query can only end in an error.
  std::unique_ptr<platform::TcpConnection> Connect(const std::string&, std::uint16_t, std::uint32_t,
                                                   std::string& error) override {
    error = "no network in this test";
    return nullptr;
  }
};

TEST(RouterAddress, TheGatewayOfTheLastAdapterWithTheHostAddress) {
  FakeNetwork net;
  const platform::Clock clock(0.05);
  WebVersionQuery query(net, clock);
  net.adapters = {{"192.168.0.100", "192.168.0.1"},
                  {"10.0.0.5", "10.0.0.1"},
                  {"192.168.0.100", "192.168.8.1"},
                  {"192.168.0.100", ""}};
  query.FindRouterAddress();  // no host address: stays as it was
  EXPECT_EQ(query.router_address(), "");
  net.host = "192.168.0.100";
  query.FindRouterAddress();
  EXPECT_EQ(query.router_address(), "192.168.8.1");
  net.host = "172.16.0.1";  // no adapter matches: the last address stays
  query.FindRouterAddress();
  EXPECT_EQ(query.router_address(), "192.168.8.1");
  // The failed Connect makes the query return nullopt and pass Connect's error text through
  // unchanged.
  EXPECT_EQ(query.QueryWebVersion(), std::nullopt);
  EXPECT_EQ(query.error(), "no network in this test");
}

}  // namespace
}  // namespace velto::host
