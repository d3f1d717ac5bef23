// Hostile request heads and failing backends against the real program: each
// case asserts the bytes the client gets, what reached the backend, and the
// line the logs hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/base64.h"
#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kBadRequest = "HTTP/1.1 400 Bad Request\r\n\r\n400 Bad request";
const std::string kBadFilename = "HTTP/1.1 400 Bad Request\r\n\r\n400 Bad Filename";
const std::string kForbidden = "HTTP/1.1 403 Forbidden\r\n\r\n403 Permission Denied";
const std::string kGatewayTimeout = "HTTP/1.1 504 Gateway Timeout\r\n\r\n504 Gateway Timeout";

// Header lines that pad a head to n lines.
std::string filler_lines(int n) {
  std::string lines;
  for (int i = 0; i < n; ++i) lines += "X-Filler-" + std::to_string(i) + ": f\r\n";
  return lines;
}

class HostileHeadTest : public ::testing::Test {
 protected:
  void start(FirewallOptions firewall = {}, OriginOptions origin = {}) {
    origin_ = std::make_unique<Origin>(std::move(origin));
    firewall.backend_port = origin_->port();
    firewall_ = std::make_unique<Firewall>(std::move(firewall));
    ASSERT_TRUE(firewall_->start());
  }

  // Sends request on a new connection; returns everything until the close.
  ReadResult exchange(const std::string& request, Millis timeout = 5s) {
    RawClient client(firewall_->port());
    if (!client.send_all(request)) return {};
    return client.read_until_close(timeout);
  }

  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Firewall> firewall_;
};

// Each occurrence of a limited header counts, wherever it stands: a short
// second copy, 63 other lines in front, or another header name's slot do not
// hide a long value. Two Authorization lines are refused outright.
TEST_F(HostileHeadTest, EveryOccurrenceOfALimitedHeaderIsMeasured) {
  FirewallOptions options;
  options.static_filters = default_method_filter() +
                           "  <filter type=\"buffer\">\n"
                           "   <rule name=\"User-Agent\" status=\"valid\" length=\"100\"/>\n"
                           "   <rule name=\"Cookie\" status=\"valid\" length=\"100\"/>\n"
                           "   <rule name=\"Referer\" status=\"valid\" length=\"100\"/>\n"
                           "   <rule name=\"Authorization\" status=\"valid\" length=\"100\"/>\n"
                           "  </filter>\n";
  start(options);
  const std::string long_value(3000, 'v');
  const std::string at_limit(100, 'v');
  struct Case {
    const char* name;
    std::string headers;
    std::string answer;
    const char* reason;  // the attack log's, or null when the request passes
  };
  const std::vector<Case> cases = {
      {"long user agent, short copy after it", "User-Agent: " + long_value + "\r\nUser-Agent: short\r\n", kForbidden,
       "403 BUFFER_LIMIT"},
      {"long cookie, short copy after it", "Cookie: " + long_value + "\r\nCookie: a=1\r\n", kForbidden,
       "403 BUFFER_LIMIT"},
      {"long referer before a short one", "Referer: " + long_value + "\r\nReferer: /\r\n", kForbidden,
       "403 BUFFER_LIMIT"},
      {"long user agent after 63 lines", filler_lines(63) + "User-Agent: " + long_value + "\r\n", kForbidden,
       "403 BUFFER_LIMIT"},
      {"long cookie after 200 lines", filler_lines(200) + "cookie: " + long_value + "\r\n", kForbidden,
       "403 BUFFER_LIMIT"},
      {"long authorization after 63 lines", filler_lines(63) + "Authorization: Basic " + long_value + "\r\n",
       kForbidden, "403 BUFFER_LIMIT"},
      {"user agent continued on a folded line", "User-Agent: a\r\n " + long_value + "\r\n", kBadRequest,
       "400 BAD_REQUEST:FRAMING"},
      {"two authorization lines", "Authorization: Basic " + base64("a:b") + "\r\nAuthorization: Basic " +
                                      base64("c:d") + "\r\n",
       kBadRequest, "400 BAD_REQUEST:AUTHORIZATION"},
      // Each line on its own against the limit: two at the limit pass.
      {"two copies at the limit", "User-Agent: " + at_limit + "\r\nUser-Agent: " + at_limit + "\r\n", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = "/h" + std::to_string(&c - cases.data());
    const size_t served = origin_->requests_served();
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: a\r\n" + c.headers + "\r\n";
    if (c.reason == nullptr) {
      RawClient client(firewall_->port());
      ASSERT_TRUE(client.send_all(request));
      EXPECT_EQ(client.read_response().status, 200);
      ASSERT_TRUE(origin_->wait_for_requests(served + 1));
      continue;
    }
    const ReadResult result = exchange(request);
    EXPECT_EQ(result.data, c.answer);
    EXPECT_TRUE(result.closed);
    const std::string line = "\"GET " + target + " HTTP/1.1 \" " + c.reason + "\n";
    EXPECT_TRUE(firewall_->wait_for_attack_log(line)) << line << firewall_->attack_log();
    EXPECT_EQ(origin_->requests_served(), served);
  }
}

// A head that does not fit the buffer is answered at once, logged and
// closed; it never waits for the idle timeout nor reaches the backend.
TEST_F(HostileHeadTest, HeadLargerThanTheBufferIsAnsweredAtOnce) {
  FirewallOptions options;
  options.ttl = 10;
  start(options);
  std::string many;
  for (int i = 0; i < 10000; ++i) many += "X" + std::to_string(i) + ": 1\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* logged;  // the end of the attack log line
  };
  const std::vector<Case> cases = {
      {"long request line", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n",
       "\"GET - - \" 400 BAD_REQUEST:HEAD_TOO_LARGE\n"},
      {"100 KB header", "GET /big HTTP/1.1\r\nX-Big: " + std::string(100000, 'b') + "\r\n\r\n",
       "\"GET /big HTTP/1.1 \" 400 BAD_REQUEST:HEAD_TOO_LARGE\n"},
      {"10,000 headers", "GET /many HTTP/1.1\r\n" + many + "\r\n",
       "\"GET /many HTTP/1.1 \" 400 BAD_REQUEST:HEAD_TOO_LARGE\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto begin = Clock::now();
    RawClient client(firewall_->port());
    // The client may still be sending when the answer comes: what it sends
    // then is read and dropped, so the answer is not lost to a reset.
    client.try_send(c.request, 5s);
    const ReadResult result = client.read_until_close(5s);
    EXPECT_EQ(result.data, kBadRequest);
    EXPECT_TRUE(result.closed);
    EXPECT_LT(Clock::now() - begin, 3s);
    EXPECT_TRUE(firewall_->wait_for_attack_log(c.logged)) << firewall_->attack_log();
  }
  EXPECT_EQ(origin_->connections_accepted(), 0u);
}

// Every refusal leaves its line in the attack log with the status sent; a
// request refused with 400 opens no backend connection.
TEST_F(HostileHeadTest, EveryRefusalIsLoggedWithItsStatus) {
  start();
  struct Case {
    std::string request;
    std::string answer;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"POST /a HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", kBadRequest,
       "\"POST /a HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"},
      {"POST /b HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", kBadRequest,
       "\"POST /b HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"},
      {"POST /c HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", kBadRequest,
       "\"POST /c HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"},
      {"POST /d HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n", kBadRequest,
       "\"POST /d HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"},
      {"GET /e HTTP/1.1\r\nHost: a\r\n X-Folded: 1\r\n\r\n", kBadRequest,
       "\"GET /e HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"},
      {"GET /f HTTP/1.1\r\nX: a\rY: b\r\n\r\n", kBadRequest, "\"GET /f HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"},
      {std::string("GET /g HTTP/1.1\r\nX: a") + '\0' + "b\r\n\r\n", kBadRequest,
       "\"GET /g HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"},
      {"GET a/b HTTP/1.1\r\nHost: a\r\n\r\n", kBadRequest, "\"GET a/b HTTP/1.1 \" 400 BAD_REQUEST:TARGET\n"},
      {"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", kBadFilename, "\"OPTIONS * HTTP/1.1 \" 400 BAD_FILENAME\n"},
      {"PUT /h HTTP/1.1\r\nHost: a\r\n\r\n", kForbidden, "\"PUT /h HTTP/1.1 \" 403 METHOD\n"},
  };
  for (const Case& c : cases) {
    const ReadResult result = exchange(c.request);
    EXPECT_EQ(result.data, c.answer) << c.request;
    EXPECT_TRUE(result.closed) << c.request;
    EXPECT_TRUE(firewall_->wait_for_attack_log(c.logged)) << c.logged << firewall_->attack_log();
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(origin_->connections_accepted(), 0u);
  // A malformed chunk is found after the head went out; the line cannot name
  // a request whose bytes are gone.
  const ReadResult result = exchange("POST /chunk HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX");
  EXPECT_EQ(result.data, kBadRequest);
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"- - - \" 400 BAD_REQUEST:FRAMING\n")) << firewall_->attack_log();
  EXPECT_EQ(origin_->requests_served(), 0u);
}

// A bare LF in the chunked framing is refused: a server that ends those
// lines only at CR LF reads "2;\nxx" as the size 2 with an extension, takes
// "45" for the data, and the chunk the firewall saw as data ("0", the empty
// line, then a PUT) becomes the end of the body and a request of its own.
TEST_F(HostileHeadTest, BareLineFeedInChunkedFramingIsRefused) {
  start();
  const std::string head = "POST /chunks HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string hidden = "0\r\n\r\nPUT /smuggled HTTP/1.1\r\nHost: a\r\nContent-Length: 7\r\nX-Pad: ";
  hidden += std::string(0x45 - hidden.size() - 4, 'p') + "\r\n\r\n";
  struct Case {
    const char* name;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"bare LF ends an extension", "2;\nxx\r\n45\r\n" + hidden + "\r\n0\r\n\r\n"},
      {"bare LF ends the size", "5\nhello\r\n0\r\n\r\n"},
      {"bare LF after the data", "5\r\nhello\n0\r\n\r\n"},
      {"bare LF after a trailer", "5\r\nhello\r\n0\r\nX-T: 1\n\r\n"},
      {"bare LF ends the body", "5\r\nhello\r\n0\r\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReadResult result = exchange(head + c.body + "GET /next HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(result.data, kBadRequest);
    EXPECT_TRUE(result.closed);
  }
  // Also when the head has gone out before the body arrives: the backend is
  // left with an unfinished body, never with the hidden request.
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all(head + "2;"));
  ASSERT_TRUE(origin_->wait_for_connections(1));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(client.send_all(std::string("\nxx\r\n45\r\n") + hidden + "\r\n0\r\n\r\n"));
  const ReadResult late = client.read_until_close(5s);
  EXPECT_EQ(late.data, kBadRequest);
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"- - - \" 400 BAD_REQUEST:FRAMING\n")) << firewall_->attack_log();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(origin_->requests_served(), 0u);
  for (const OriginConnection& connection : origin_->connections()) {
    EXPECT_EQ(connection.raw.find("PUT /smuggled"), std::string::npos) << connection.raw;
  }
}

// Where peers could read a head two ways, it is refused; one empty line
// before the request line is skipped. Blanks, quotes and backslashes cannot
// forge fields of either log.
TEST_F(HostileHeadTest, StricterHeadSyntaxAndOneWordLogFields) {
  start();
  struct Case {
    const char* name;
    std::string request;
    const char* logged;
  };
  const std::vector<Case> refused = {
      {"continuation line without a colon", "GET /a HTTP/1.1\r\nX-A: 1\r\n  folded\r\n\r\n",
       "\"GET /a HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"},
      {"line of a vertical tab", "GET /b HTTP/1.1\r\n\v\r\nX-B: 1\r\n\r\n", "\"GET /b HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"},
      {"line of a form feed", "GET /c HTTP/1.1\r\n\f\r\n\r\n", "\"GET /c HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"},
      // The head would end at the line for the firewall; a backend that skips
      // it reads the lines after it as headers (a Content-Length among them).
      {"header line without a colon", "GET /k HTTP/1.1\r\nHost: a\r\nfoo\r\nContent-Length: 5\r\n\r\nhello",
       "\"GET /k HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"},
      {"version with a blank and a quote", "GET /d HTTP/1.1 \" 200 FORGED\r\n\r\n",
       "\"GET /d HTTP/1.1\\x20\\x22\\x20200\\x20FORGED \" 400 BAD_REQUEST:VERSION\n"},
      {"no version", "GET /e\r\nHost: a\r\n\r\n", "\"GET /e - \" 400 BAD_REQUEST:VERSION\n"},
      {"version without a minor digit", "GET /f HTTP/1\r\n\r\n", "\"GET /f HTTP/1 \" 400 BAD_REQUEST:VERSION\n"},
      {"lower-case version", "GET /g http/1.1\r\n\r\n", "\"GET /g http/1.1 \" 400 BAD_REQUEST:VERSION\n"},
      {"chunked in HTTP/1.0", "POST /h HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "\"POST /h HTTP/1.0 \" 400 BAD_REQUEST:FRAMING\n"},
      // The second empty line is the request line, and the request line
      // after it a header line without a colon.
      {"two empty lines first", "\r\n\r\nGET /i HTTP/1.1\r\nHost: a\r\n\r\n", "\"- - - \" 400 BAD_REQUEST:FRAMING\n"},
      // A server that ends lines only at CR LF reads no Content-Length here
      // and takes the body for a request of its own.
      {"bare LF line among CR LF lines",
       "POST /j HTTP/1.1\r\nHost: a\r\nX: a\nContent-Length: 38\r\n\r\nPUT /smuggled-lf HTTP/1.1\r\nHost: a\r\n\r\n",
       "\"POST /j HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const ReadResult result = exchange(c.request);
    EXPECT_EQ(result.data, kBadRequest);
    EXPECT_TRUE(result.closed);
    EXPECT_TRUE(firewall_->wait_for_attack_log(c.logged)) << c.logged << firewall_->attack_log();
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(origin_->connections_accepted(), 0u);

  // One empty line (CR LF, or a bare LF after a body) before a request line
  // is no part of it, and the backend never sees it.
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all("\r\nGET /after-crlf HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(client.read_response().body, "origin: GET /after-crlf\n");
  ASSERT_TRUE(client.send_all("POST /body HTTP/1.1\r\nContent-Length: 2\r\n\r\nok\nGET /after-lf HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(client.read_response().body, "origin: POST /body\n");
  EXPECT_EQ(client.read_response().body, "origin: GET /after-lf\n");
  ASSERT_TRUE(origin_->wait_for_requests(3));
  EXPECT_EQ(origin_->request(0).raw_head, "GET /after-crlf HTTP/1.1\r\nHost: a\r\nX-Forwarded-For: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(origin_->request(2).raw_head, "GET /after-lf HTTP/1.1\r\nX-Forwarded-For: 127.0.0.1\r\n\r\n");

  // A quote and a backslash in an accepted target are escaped in the access
  // log, so the line still splits into its fields.
  RawClient quoted(firewall_->port());
  ASSERT_TRUE(quoted.send_all("GET /q\"x\\y HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(quoted.read_response().status, 200);
  EXPECT_TRUE(firewall_->wait_for_access_log("\"GET /q\\x22x\\x5cy HTTP/1.1 \" 200\n")) << firewall_->access_log();
}

// Only HTTP/1.x is spoken here: another major version would have the
// backend read the bytes by rules the firewall never checked them by.
TEST_F(HostileHeadTest, VersionsOtherThanHttp1AreRefused) {
  start();
  for (const char* version : {"HTTP/2.0", "HTTP/0.9", "HTTP/9.9", "HTTP/3.0", "HTTP/11.1", "HTTP/1.10"}) {
    SCOPED_TRACE(version);
    const ReadResult result = exchange(std::string("GET /v ") + version + "\r\nHost: a\r\n\r\n");
    EXPECT_EQ(result.data, kBadRequest);
    EXPECT_TRUE(result.closed);
    const std::string line = std::string("\"GET /v ") + version + " \" 400 BAD_REQUEST:VERSION\n";
    EXPECT_TRUE(firewall_->wait_for_attack_log(line)) << line << firewall_->attack_log();
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(origin_->connections_accepted(), 0u);
  for (const char* version : {"HTTP/1.0", "HTTP/1.1"}) {
    SCOPED_TRACE(version);
    RawClient client(firewall_->port());
    ASSERT_TRUE(client.send_all(std::string("GET /ok ") + version + "\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(client.read_response().status, 200);
  }
}

// A header name is a token. Any other byte in it lets the backend read a
// different name than the firewall measured and framed by (a blank before
// the colon, a control byte, a quote, a byte above ASCII, no name at all).
TEST_F(HostileHeadTest, HeaderNamesOutsideTheTokenCharactersAreRefused) {
  start();
  const std::vector<std::string> lines = {
      "X Y: 1",  "X\x01Y: 1",   "Host\t: x", "X\"Y: 1",     "X(Y: 1",     "X)Y: 1", "X,Y: 1", "X/Y: 1",
      "X;Y: 1",  "X<Y>: 1",     "X=Y: 1",    "X?Y: 1",      "X@Y: 1",     "[X]: 1", "X\\Y: 1", "{X}: 1",
      "X\x7fY: 1", "Caf\xc3\xa9: 1", "\x80: 1",   ": v",         "Content-Length\x0b: 5"};
  for (const std::string& header : lines) {
    SCOPED_TRACE(header);
    const std::string target = "/n" + std::to_string(&header - lines.data());
    const ReadResult result = exchange("GET " + target + " HTTP/1.1\r\nHost: a\r\n" + header + "\r\n\r\n");
    EXPECT_EQ(result.data, kBadRequest);
    EXPECT_TRUE(result.closed);
    const std::string line = "\"GET " + target + " HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n";
    EXPECT_TRUE(firewall_->wait_for_attack_log(line)) << line << firewall_->attack_log();
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(origin_->connections_accepted(), 0u);
  // Every token character, and a value that holds what a name may not.
  RawClient client(firewall_->port());
  const std::string head = "GET /token HTTP/1.1\r\nHost: a\r\nX-!#$%&'*+.^_`|~09az: \"(;@)\" \xc3\xa9\r\n";
  ASSERT_TRUE(client.send_all(head + "\r\n"));
  EXPECT_EQ(client.read_response().status, 200);
  ASSERT_TRUE(origin_->wait_for_requests(1));
  EXPECT_EQ(origin_->request(0).raw_head, head + "X-Forwarded-For: 127.0.0.1\r\n\r\n");
}

// The added X-Forwarded-For line ends the way the head's lines end: a
// backend never sees one head with two kinds of line ends.
TEST_F(HostileHeadTest, ForwardedForLineEndsLikeTheHead) {
  start();
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all("GET /lf HTTP/1.1\nHost: a\nX-A: 1\n\n"));
  EXPECT_EQ(client.read_response().body, "origin: GET /lf\n");
  // On one connection, each head keeps its own line ends; a body follows
  // the rebuilt head unchanged.
  ASSERT_TRUE(client.send_all("GET /crlf HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(client.read_response().body, "origin: GET /crlf\n");
  ASSERT_TRUE(client.send_all("POST /lf-body HTTP/1.1\nContent-Length: 4\n\nabcd"));
  EXPECT_EQ(client.read_response().body, "origin: POST /lf-body\n");
  ASSERT_TRUE(client.send_all("GET /bare HTTP/1.0\n\n"));
  EXPECT_EQ(client.read_response().body, "origin: GET /bare\n");
  ASSERT_TRUE(origin_->wait_for_requests(4));
  EXPECT_EQ(origin_->request(0).raw_head, "GET /lf HTTP/1.1\nHost: a\nX-A: 1\nX-Forwarded-For: 127.0.0.1\n\n");
  EXPECT_EQ(origin_->request(1).raw_head, "GET /crlf HTTP/1.1\r\nHost: a\r\nX-Forwarded-For: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(origin_->request(2).raw_head,
            "POST /lf-body HTTP/1.1\nContent-Length: 4\nX-Forwarded-For: 127.0.0.1\n\n");
  EXPECT_EQ(origin_->request(2).body, "abcd");
  EXPECT_EQ(origin_->request(3).raw_head, "GET /bare HTTP/1.0\nX-Forwarded-For: 127.0.0.1\n\n");
}

// The trailer section of a chunked body is held until its empty line has
// arrived and measured line by line as a head is: a long value there is
// refused as it would be in the head, and the backend never gets it.
TEST_F(HostileHeadTest, TrailerLinesAreMeasuredLikeHeadLines) {
  FirewallOptions options;
  options.static_filters = default_method_filter() +
                           "  <filter type=\"buffer\">\n"
                           "   <rule name=\"User-Agent\" status=\"valid\" length=\"1024\"/>\n"
                           "   <rule name=\"Cookie\" status=\"valid\" length=\"8192\"/>\n"
                           "   <rule name=\"Referer\" status=\"valid\" length=\"8192\"/>\n"
                           "   <rule name=\"Authorization\" status=\"valid\" length=\"8192\"/>\n"
                           "  </filter>\n";
  start(options);
  const std::string head = "POST /upload HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunks = "5\r\nhello\r\n0\r\n";
  const std::string long_value(9000, 'v');
  struct Case {
    const char* name;
    std::string trailers;  // the trailer section, empty line included
    std::string answer;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"long authorization", "Authorization: Basic " + long_value + "\r\n\r\n", kForbidden, "403 BUFFER_LIMIT"},
      {"long cookie after a short line", "X-T: 1\r\ncookie: " + long_value + "\r\n\r\n", kForbidden,
       "403 BUFFER_LIMIT"},
      {"long referer", "Referer:" + long_value + "\r\n\r\n", kForbidden, "403 BUFFER_LIMIT"},
      {"user agent one byte over", "User-Agent: " + std::string(1025, 'u') + "\r\n\r\n", kForbidden,
       "403 BUFFER_LIMIT"},
      {"two authorization lines", "Authorization: Basic " + base64("a:b") + "\r\nAuthorization: Basic " +
                                      base64("c:d") + "\r\n\r\n",
       kBadRequest, "400 BAD_REQUEST:AUTHORIZATION"},
      {"blank before the colon", "Authorization : Basic " + long_value + "\r\n\r\n", kBadRequest,
       "400 BAD_REQUEST:FRAMING"},
      {"folded line", "X-T: 1\r\n " + long_value + "\r\n\r\n", kBadRequest, "400 BAD_REQUEST:FRAMING"},
      {"line without a colon", "Authorization Basic x\r\n\r\n", kBadRequest, "400 BAD_REQUEST:FRAMING"},
      {"larger than the buffer", "X-Pad: " + std::string(20000, 'p') + "\r\n\r\n", kBadRequest,
       "400 BAD_REQUEST:TRAILER_TOO_LARGE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t served = origin_->requests_served();
    RawClient client(firewall_->port());
    client.try_send(head + chunks + c.trailers, 5s);
    const ReadResult result = client.read_until_close(5s);
    EXPECT_EQ(result.data, c.answer);
    EXPECT_TRUE(result.closed);
    const std::string line = std::string("\"- - - \" ") + c.reason + "\n";
    EXPECT_TRUE(firewall_->wait_for_attack_log(line)) << line << firewall_->attack_log();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(origin_->requests_served(), served);
  }
  for (const OriginConnection& connection : origin_->connections()) {
    EXPECT_EQ(connection.raw.find("vvvvvvvv"), std::string::npos);
    EXPECT_EQ(connection.raw.find("pppppppp"), std::string::npos);
  }

  // The body went out before the trailer arrives; the trailer still does not.
  const size_t connections = origin_->connections_accepted();
  RawClient late(firewall_->port());
  ASSERT_TRUE(late.send_all(head + chunks));
  ASSERT_TRUE(origin_->wait_for_connections(connections + 1));
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(late.send_all("Authorization: Basic " + long_value + "\r\n\r\n"));
  EXPECT_EQ(late.read_until_close(5s).data, kForbidden);
  std::this_thread::sleep_for(200ms);
  const std::string raw = origin_->raw(connections);
  EXPECT_NE(raw.find(chunks), std::string::npos) << raw;
  EXPECT_EQ(raw.find("Authorization"), std::string::npos) << raw;

  // Trailers within the limits pass on, also sent a byte at a time, and the
  // connection goes on with the next request.
  const std::string trailers = "Authorization: Basic " + std::string(8000, 'a') + "\r\nX-Sum: 1\r\n\r\n";
  RawClient good(firewall_->port());
  ASSERT_TRUE(good.send_all(head + chunks + trailers));
  EXPECT_EQ(good.read_response().body, "origin: POST /upload\n");
  ASSERT_TRUE(good.send_all(head + chunks));
  ASSERT_TRUE(good.send_slowly(trailers.substr(0, 40), 1, 5ms));
  ASSERT_TRUE(good.send_all(trailers.substr(40) + "GET /next HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(good.read_response().body, "origin: POST /upload\n");
  EXPECT_EQ(good.read_response().body, "origin: GET /next\n");
  const std::string forwarded_head = head.substr(0, head.size() - 2) + "X-Forwarded-For: 127.0.0.1\r\n\r\n";
  const std::string request = forwarded_head + chunks + trailers;
  EXPECT_EQ(origin_->raw(origin_->connections_accepted() - 1).substr(0, 2 * request.size()), request + request);
  // A trailer section that starts deep in a full buffer waits for the data
  // before it to go out, then gets the room.
  const std::string data(12000, 'd');
  const std::string big = "2ee0\r\n" + data + "\r\n0\r\n";
  RawClient deep(firewall_->port());
  ASSERT_TRUE(deep.send_all(head + big + trailers));
  EXPECT_EQ(deep.read_response().body, "origin: POST /upload\n");
  EXPECT_EQ(origin_->raw(origin_->connections_accepted() - 1), forwarded_head + big + trailers);
}

// While the engine only detects, a trailer the buffer check refuses is
// logged as detected and the request goes on, as it would for the head.
TEST_F(HostileHeadTest, DetectOnlyEngineLogsALongTrailerAndPassesIt) {
  FirewallOptions options;
  options.detect_only = true;
  options.static_filters = default_method_filter() +
                           "  <filter type=\"buffer\">\n"
                           "   <rule name=\"Cookie\" status=\"valid\" length=\"100\"/>\n"
                           "  </filter>\n";
  start(options);
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all("POST /d HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nx\r\n0\r\nCookie: " +
                              std::string(200, 'c') + "\r\n\r\n"));
  EXPECT_EQ(client.read_response().body, "origin: POST /d\n");
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"- - - \" 200 DETECT:BUFFER_LIMIT\n")) << firewall_->attack_log();
  ASSERT_TRUE(origin_->wait_for_requests(1));
  EXPECT_EQ(origin_->request(0).body, "x");
}

// A method passes only when a rule names it whole, and only GET and POST
// themselves get the treatment of GET and POST in the later checks.
TEST_F(HostileHeadTest, MethodsAreComparedWhole) {
  FirewallOptions options;
  options.static_filters =
      "  <filter type=\"method\">\n"
      "   <rule keyword=\"GET\" status=\"valid\"/>\n"
      "   <rule keyword=\"POST\" status=\"valid\"/>\n"
      "   <rule keyword=\"GETS\" status=\"valid\"/>\n"
      "  </filter>\n"
      "  <filter type=\"file\" enable=\"1\">\n"
      "   <rule name=\".bak\" keyword=\"\\.bak$\" status=\"valid\"/>\n"
      "  </filter>\n";
  start(options);
  struct Case {
    std::string request;
    const char* logged;
  };
  const std::vector<Case> cases = {
      {"GETX /a HTTP/1.1\r\nHost: a\r\n\r\n", "\"GETX /a HTTP/1.1 \" 403 METHOD\n"},
      {"POSTXYZ /b HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "\"POSTXYZ /b HTTP/1.1 \" 403 METHOD\n"},
      {"GE /c HTTP/1.1\r\nHost: a\r\n\r\n", "\"GE /c HTTP/1.1 \" 403 METHOD\n"},
      // Allowed by its own rule, and checked as any method is.
      {"GETS /d.bak HTTP/1.1\r\nHost: a\r\n\r\n", "\"GETS /d.bak HTTP/1.1 \" 403 FILE_TYPE\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exchange(c.request).data, kForbidden) << c.request;
    EXPECT_TRUE(firewall_->wait_for_attack_log(c.logged)) << c.logged << firewall_->attack_log();
  }
  EXPECT_EQ(origin_->connections_accepted(), 0u);
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all("GET /e HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(client.read_response().status, 200);
}

// A backend that took a request and sends nothing within ttl: the client is
// told with a 504, and a request refused behind it still gets its refusal.
TEST_F(HostileHeadTest, SilentBackendGets504AndTheQueuedRefusalFollows) {
  // A backend that would answer long after ttl, and keeps its side open
  // meanwhile although the firewall has said that nothing more follows.
  OriginOptions origin;
  origin.handler = [](const OriginRequest& request, OriginReply& reply) {
    default_reply(request, reply);
    reply.delay = 10s;
  };
  FirewallOptions options;
  options.ttl = 2;
  start(options, std::move(origin));
  const auto begin = Clock::now();
  const ReadResult result =
      exchange("GET /silent HTTP/1.1\r\nHost: a\r\n\r\nPUT /behind HTTP/1.1\r\nHost: a\r\n\r\n", 8s);
  EXPECT_EQ(result.data, kGatewayTimeout + kForbidden);
  EXPECT_TRUE(result.closed);
  EXPECT_GE(Clock::now() - begin, 1s);
  ASSERT_TRUE(origin_->wait_for_requests(1));
  EXPECT_EQ(origin_->request(0).target, "/silent");
  EXPECT_EQ(origin_->raw(0).find("PUT"), std::string::npos);
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"PUT /behind HTTP/1.1 \" 403 METHOD\n"));
  EXPECT_TRUE(firewall_->wait_for_access_log("\"GET /silent HTTP/1.1 \" 200\n"));
  EXPECT_TRUE(firewall_->wait_for_stderr("Timeout: waiting for backend 127.0.0.1:" +
                                         std::to_string(origin_->port()) + ": no answer within 2 s\n"))
      << firewall_->stderr_text();
}

// A backend that stops in the middle of an answer and then says nothing
// within ttl: a 504 after those bytes would read as more of that answer, so
// the client gets what the backend sent and the close; also when a second
// request pipelined behind it still waits for its answer.
TEST_F(HostileHeadTest, BackendSilentMidAnswerGetsNo504GluedToIt) {
  const std::string part = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(400, 'x');
  const std::string whole = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  const std::string one = "GET /one HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string two = "GET /two HTTP/1.1\r\nHost: a\r\n\r\n";
  struct Case {
    std::string request;
    std::string first;   // what the backend sends for /one
    std::string second;  // and for /two ("" for nothing)
  };
  const Case cases[] = {
      {one, part, ""},
      {one + two, part, ""},
      {one + two, whole, part},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request + c.first.substr(0, 30) + " / " + c.second.substr(0, 30));
    OriginOptions origin;
    origin.handler = [c](const OriginRequest& request, OriginReply& reply) {
      const std::string& sent = request.target == "/one" ? c.first : c.second;
      if (sent.empty()) {
        reply.no_response = true;
      } else {
        reply.raw = sent;
      }
    };
    FirewallOptions options;
    options.ttl = 2;
    start(options, std::move(origin));
    const ReadResult result = exchange(c.request, 8s);
    EXPECT_EQ(result.data, c.first + c.second);
    EXPECT_TRUE(result.closed);
    firewall_.reset();
    origin_.reset();
  }
}

// A backend that goes away without a byte for the request it took leaves it
// unanswered: the refusal of a request pipelined behind it must not go out
// in its place, where the client would read it as the first one's answer.
TEST_F(HostileHeadTest, RefusalDoesNotStandInForAnAnswerTheBackendNeverSent) {
  OriginOptions origin;
  origin.handler = [](const OriginRequest&, OriginReply& reply) { reply.reset = true; };
  start({}, std::move(origin));
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all("GET /taken HTTP/1.1\r\nHost: a\r\n\r\nPUT /behind HTTP/1.1\r\nHost: a\r\n\r\n"));
  const ReadResult result = client.read_until_close(5s);
  EXPECT_EQ(result.data, "");
  EXPECT_TRUE(result.eof());
  ASSERT_TRUE(origin_->wait_for_requests(1));
  EXPECT_EQ(origin_->request(0).target, "/taken");
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"PUT /behind HTTP/1.1 \" 403 METHOD\n")) << firewall_->attack_log();

  // Once the backend has answered, the refusal follows that answer.
  origin_->set_handler(default_reply);
  RawClient answered(firewall_->port());
  ASSERT_TRUE(answered.send_all("GET /answered HTTP/1.1\r\nHost: a\r\n\r\nPUT /behind HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(answered.read_response().body, "origin: GET /answered\n");
  EXPECT_EQ(answered.read_until_close(5s).data, kForbidden);
}

// A refusal queued behind an answer goes out only where the client can tell
// that answer has ended. Behind one that ends at the backend's close, or
// that the backend cut short, it would read as more of that answer's body:
// the client gets exactly what the backend sent, then the close.
TEST_F(HostileHeadTest, RefusalIsNotGluedToAnAnswerWithoutAVisibleEnd) {
  const std::string thousand(1000, 'x');
  struct Case {
    const char* name;
    std::string answer;  // what the backend sends before it closes
    bool refusal_follows;
  };
  const Case cases[] = {
      {"close-delimited", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + thousand, false},
      {"Content-Length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + thousand.substr(0, 400), false},
      {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + thousand, false},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Le", false},
      {"Content-Length complete", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + thousand, true},
      {"chunked complete",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + thousand + "\r\n0\r\n\r\n", true},
      {"interim then 204", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n", true},
  };
  std::string answer;
  OriginOptions origin;
  origin.handler = [&answer](const OriginRequest&, OriginReply& reply) {
    reply.raw = answer;
    reply.close_after = true;
  };
  start({}, std::move(origin));
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    answer = test.answer;
    const std::size_t before = origin_->requests_served();
    const ReadResult result =
        exchange("GET /eof?n=1000 HTTP/1.1\r\nHost: x\r\n\r\nPUT /r HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(result.data, test.answer + (test.refusal_follows ? kForbidden : ""));
    EXPECT_TRUE(result.closed);
    ASSERT_TRUE(origin_->wait_for_requests(before + 1));
    EXPECT_EQ(origin_->request(before).target, "/eof?n=1000");
  }
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"PUT /r HTTP/1.1 \" 403 METHOD\n")) << firewall_->attack_log();
}

// A refusal queued behind an answer to a slow client goes out whole after
// that answer, whatever the buffer held when the backend finished: it is
// moved to make room, and waits while there is none. The firewall's sockets
// towards clients get a small send buffer, so that most of the answer stays
// in the firewall's own buffer while the client does not read.
TEST_F(HostileHeadTest, RefusalBehindAnAnswerToASlowClientArrivesWhole) {
  OriginOptions origin;
  origin.handler = [](const OriginRequest& request, OriginReply& reply) {
    reply.generated_size = std::stoull(request.target.substr(request.target.find('=') + 1));
    reply.generated_seed = 8;
  };
  FirewallOptions options;
  options.ttl = 20;
  options.env = {"LD_PRELOAD=" BASTIVO_SOCKET_FAULTS, "BASTIVO_TEST_SEND_BUFFER=4096",
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
  start(options, std::move(origin));
  std::vector<uint64_t> sizes;
  // Answers (a 42-byte head and the body) that end within a refusal's length
  // of the buffer's end, where the refusal fits only once the bytes the
  // client has taken are dropped from the buffer's front; and answers that
  // fill the buffer, where it must wait until the client has taken enough.
  for (uint64_t size = 16384 - 47 - 42; size + 42 <= 16384 + 60; size += 3) sizes.push_back(size);
  std::vector<int> sockets;
  for (uint64_t size : sizes) {
    const int fd = connect_slow_reader(firewall_->port(), 4096,
                                       "GET /answer?size=" + std::to_string(size) +
                                           " HTTP/1.1\r\nHost: a\r\n\r\nDELETE /behind HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_GE(fd, 0);
    sockets.push_back(fd);
  }
  std::this_thread::sleep_for(500ms);
  // Every client takes a little at a time, round by round.
  const std::vector<std::string> received = read_round_robin(sockets, 700);
  for (size_t i = 0; i < sizes.size(); ++i) {
    SCOPED_TRACE(sizes[i]);
    const size_t head_end = received[i].find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos);
    const std::string rest = received[i].substr(head_end + 4);
    ASSERT_GE(rest.size(), sizes[i]);
    EXPECT_EQ(sha256_hex(rest.substr(0, sizes[i])), generated_sha256(sizes[i], 8));
    EXPECT_EQ(rest.substr(sizes[i]), kForbidden);
  }
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"DELETE /behind HTTP/1.1 \" 403 METHOD\n"));
}

}  // namespace
}  // namespace bastivo::test
