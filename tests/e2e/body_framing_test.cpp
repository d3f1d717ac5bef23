// Bodies the backend could take for a request of their own: a body on GET
// or HEAD in front of a backend that reads none (Python's http.server), and
// Content-Length values that backends read in different ways. Each case
// asserts the bytes the client gets, what the backend served, and the
// attack log's line.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

const std::string kBadRequest = "HTTP/1.1 400 Bad Request\r\n\r\n400 Bad request";

const std::string kBackupFilter = default_method_filter() +
                                  "  <filter type=\"file\" enable=\"1\">\n"
                                  "   <rule name=\".bak\" keyword=\"\\.bak$\" status=\"valid\"/>\n"
                                  "  </filter>\n";

// Python's own file server over HTTP/1.1 with keep-alive. Like many
// servers it reads no body on GET, so whatever follows the head is the next
// request for it. It logs every request it serves to standard error.
const char kPythonServer[] = R"(
import http.server, os, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
os.chdir(sys.argv[1])
http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2])), Handler).serve_forever()
)";

class PythonBackendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.write("site/index.html", "<p>the index</p>\n"));
    ASSERT_TRUE(site_.write("site/backup.bak", "SECRET BACKUP\n"));
    const uint16_t port = free_port();
    ASSERT_EQ(backend_.start({"python3", "-u", "-c", kPythonServer, site_.file("site"), std::to_string(port)}, "",
                             site_.file("backend.err")),
              0);
    ASSERT_TRUE(wait_for_port(port, 10s)) << site_.read("backend.err");
    FirewallOptions options;
    options.backend_port = port;
    options.static_filters = kBackupFilter;
    firewall_ = std::make_unique<Firewall>(options);
    ASSERT_TRUE(firewall_->start());
  }

  // What the backend logged: one line per request it answered.
  std::string backend_log() const { return site_.read("backend.err"); }

  TempDir site_{"python-backend"};
  ChildProcess backend_;
  std::unique_ptr<Firewall> firewall_;
};

// A smuggling request, byte for byte as it was sent in the attack: a GET of
// the index whose body is a request for the backup. http.server answers the
// GET and then serves the body as a request of its own, which no rule ever
// saw. The firewall refuses the head instead.
TEST_F(PythonBackendTest, ABodyOnGetSmugglesNoRequest) {
  // The backend and the rule as they stand: the backup is refused when
  // asked for, the index is served.
  {
    RawClient client(firewall_->port());
    ASSERT_TRUE(client.send_all("GET /backup.bak HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_EQ(client.read_until_close().data, "HTTP/1.1 403 Forbidden\r\n\r\n403 Permission Denied");
    ASSERT_TRUE(client.connect(firewall_->port()));
    ASSERT_TRUE(client.send_all("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n"));
    const HttpResponse index = client.read_response();
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<p>the index</p>\n");
  }

  struct Case {
    const char* name;
    std::string request;
    const char* logged;  // the end of the attack log line
  };
  const std::vector<Case> cases = {
      {"a request as the body of a GET",
       "GET /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 38\r\n\r\nGET /backup.bak HTTP/1.1\r\nHost: x\r\n\r\n",
       "\"GET /index.html HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"},
      {"chunked body on GET",
       "GET /index.html?c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "25\r\nGET /backup.bak HTTP/1.1\r\nHost: x\r\n\r\n\r\n0\r\n\r\n",
       "\"GET /index.html?c HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"},
      {"body on HEAD",
       "HEAD /index.html HTTP/1.1\r\nHost: x\r\nContent-Length: 37\r\n\r\nGET /backup.bak HTTP/1.1\r\nHost: x\r\n\r\n",
       "\"HEAD /index.html HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(firewall_->port());
    ASSERT_TRUE(client.send_all(c.request));
    const ReadResult answer = client.read_until_close(5s);
    EXPECT_EQ(answer.data, kBadRequest);
    EXPECT_TRUE(firewall_->wait_for_attack_log(c.logged)) << c.logged << firewall_->attack_log();
  }
  // A moment for a backend that got the bytes after all to log them.
  RawClient last(firewall_->port());
  ASSERT_TRUE(last.send_all("GET /index.html?last HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(last.read_response().status, 200);
  EXPECT_EQ(backend_log().find("backup.bak"), std::string::npos) << backend_log();
}

// Content-Length: 0 is no body: such a GET passes, and so does the request
// after it on the same connection.
TEST_F(PythonBackendTest, AnEmptyBodyIsNoBody) {
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all("GET /index.html?zero HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
                              "GET /index.html?next HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(client.read_response().body, "<p>the index</p>\n");
  EXPECT_EQ(client.read_response().body, "<p>the index</p>\n");
  EXPECT_NE(backend_log().find("\"GET /index.html?next HTTP/1.1\" 200"), std::string::npos) << backend_log();
}

class BodyFramingTest : public ::testing::Test {
 protected:
  void start(FirewallOptions options = {}) {
    origin_ = std::make_unique<Origin>();
    options.backend_port = origin_->port();
    firewall_ = std::make_unique<Firewall>(std::move(options));
    ASSERT_TRUE(firewall_->start());
  }

  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Firewall> firewall_;
};

// Lists and leading zeros are read one way by one backend and another way
// by the next (the first number, octal, a refusal): refused, so that what
// goes on is exactly what was framed here.
TEST_F(BodyFramingTest, ContentLengthListsAndLeadingZerosAreRefused) {
  start();
  const struct {
    const char* name;
    std::string length_lines;
  } cases[] = {
      {"a list", "Content-Length: 5, 5\r\n"},
      {"a list without blanks", "Content-Length: 5,5\r\n"},
      {"leading zeros", "Content-Length: 0000000000000000000005\r\n"},
      {"one leading zero", "Content-Length: 05\r\n"},
      {"the same number twice", "Content-Length: 5\r\nContent-Length: 5\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(firewall_->port());
    ASSERT_TRUE(client.send_all("POST /form HTTP/1.1\r\nHost: a\r\n" + c.length_lines + "\r\nhello"));
    EXPECT_EQ(client.read_until_close(5s).data, kBadRequest);
    EXPECT_TRUE(firewall_->wait_for_attack_log("\"POST /form HTTP/1.1 \" 400 BAD_REQUEST:FRAMING\n"))
        << firewall_->attack_log();
  }
  EXPECT_EQ(origin_->connections_accepted(), 0u);

  // A plain length still frames the body, also on a POST after a GET.
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all("GET /a HTTP/1.1\r\nHost: a\r\n\r\nPOST /form HTTP/1.1\r\nHost: a\r\n"
                              "Content-Length: 5\r\n\r\nhello"));
  EXPECT_EQ(client.read_response().status, 200);
  EXPECT_EQ(client.read_response().status, 200);
  ASSERT_TRUE(origin_->wait_for_requests(2));
  EXPECT_EQ(origin_->request(1).body, "hello");
}

// A site whose application reads bodies on GET can allow them; the body then
// goes to the backend with its request, framed as for any other method.
TEST_F(BodyFramingTest, ASiteMayAllowBodiesOnGet) {
  FirewallOptions options;
  options.get_body_allowed = true;
  start(options);
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all("GET /search HTTP/1.1\r\nHost: a\r\nContent-Length: 13\r\n\r\n{\"q\":\"shoes\"}"
                              "GET /next HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(client.read_response().status, 200);
  EXPECT_EQ(client.read_response().status, 200);
  ASSERT_TRUE(origin_->wait_for_requests(2));
  EXPECT_EQ(origin_->request(0).body, "{\"q\":\"shoes\"}");
  EXPECT_EQ(origin_->request(1).target, "/next");
  EXPECT_NE(firewall_->config_text().find(" get_body=\"allow\""), std::string::npos);
}

}  // namespace
}  // namespace bastivo::test
