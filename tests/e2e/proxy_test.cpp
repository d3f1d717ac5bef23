// The firewall as a reverse proxy, end to end: the real program between a
// real client socket and a scripted origin server, all on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/origin.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

class ProxyTest : public ::testing::Test {
 protected:
  // Starts an origin with the given options and a firewall in front of it.
  void start(FirewallOptions firewall = {}, OriginOptions origin = {}) {
    origin_ = std::make_unique<Origin>(std::move(origin));
    if (firewall.backend_port == 0) firewall.backend_port = origin_->port();
    firewall_ = std::make_unique<Firewall>(std::move(firewall));
    ASSERT_TRUE(firewall_->start());
  }

  uint16_t port() const { return firewall_->port(); }

  std::unique_ptr<Origin> origin_;
  std::unique_ptr<Firewall> firewall_;
};

// The head the backend receives is the client's head with the
// X-Forwarded-For line added as its last header line, whatever line ends the
// client used.
TEST_F(ProxyTest, HeadReachesBackendWithForwardedForAsLastLine) {
  struct Case {
    const char* sent;
    const char* forwarded;
  };
  const Case cases[] = {
      {"GET /index.html HTTP/1.1\r\nHost: a\r\n\r\n",
       "GET /index.html HTTP/1.1\r\nHost: a\r\nX-Forwarded-For: 127.0.0.1\r\n\r\n"},
      // Bare line feeds: the blank line is one byte, the added line must not
      // be glued to the last header line, and it ends with a bare line feed
      // like the others.
      {"GET /lf HTTP/1.1\nHost: a\nAccept: */*\n\n",
       "GET /lf HTTP/1.1\nHost: a\nAccept: */*\nX-Forwarded-For: 127.0.0.1\n\n"},
      // A forwarded-for line the client sent stays; the backend sees two.
      {"GET /x HTTP/1.1\r\nX-Forwarded-For: 10.9.9.9\r\nHost: a\r\n\r\n",
       "GET /x HTTP/1.1\r\nX-Forwarded-For: 10.9.9.9\r\nHost: a\r\nX-Forwarded-For: 127.0.0.1\r\n\r\n"},
  };
  start();
  for (size_t i = 0; i < std::size(cases); ++i) {
    RawClient client(port());
    ASSERT_TRUE(client.send_all(cases[i].sent));
    HttpResponse response = client.read_response();
    EXPECT_EQ(response.status, 200) << cases[i].sent;
    ASSERT_TRUE(origin_->wait_for_requests(i + 1));
    EXPECT_EQ(origin_->request(i).raw_head, cases[i].forwarded);
  }
}

TEST_F(ProxyTest, KeepAliveRequestsShareOneBackendConnection) {
  start();
  RawClient client(port());
  for (int i = 0; i < 3; ++i) {
    const std::string target = "/page" + std::to_string(i);
    ASSERT_TRUE(client.send_all("GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    HttpResponse response = client.read_response();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "origin: GET " + target + "\n");
  }
  ASSERT_TRUE(origin_->wait_for_requests(3));
  EXPECT_EQ(origin_->connections_accepted(), 1u);
  for (const OriginRequest& r : origin_->requests()) EXPECT_EQ(r.header_count("X-Forwarded-For"), 1u);
  EXPECT_TRUE(firewall_->wait_for_access_log("GET /page2 HTTP/1.1"));
}

// Requests sent together, and requests that follow a body, are each found,
// checked and forwarded with their own X-Forwarded-For line.
TEST_F(ProxyTest, PipelinedRequestsAreEachCheckedAndForwarded) {
  start();
  RawClient client(port());
  const std::string body = "name=value&other=1";
  const std::string chunked = "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nTrailer: x\r\n\r\n";
  ASSERT_TRUE(client.send_all("GET /one HTTP/1.1\r\nHost: a\r\n\r\n"
                              "POST /two HTTP/1.1\r\nHost: a\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body +
                              "POST /three HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked +
                              "GET /four HTTP/1.1\r\nHost: a\r\n\r\n"));
  for (const char* target : {"/one", "/two", "/three", "/four"}) {
    HttpResponse response = client.read_response();
    EXPECT_EQ(response.status, 200) << target;
    EXPECT_NE(response.body.find(target), std::string::npos) << response.body;
  }
  ASSERT_TRUE(origin_->wait_for_requests(4));
  std::vector<OriginRequest> requests = origin_->requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].body, body);
  EXPECT_EQ(requests[2].body, "hello world");
  for (const OriginRequest& r : requests) {
    EXPECT_EQ(r.header_count("X-Forwarded-For"), 1u) << r.target;
    EXPECT_EQ(r.header("X-Forwarded-For"), "127.0.0.1");
  }
  // Each was logged on its own.
  EXPECT_TRUE(firewall_->wait_for_access_log("GET /four HTTP/1.1"));
  for (const char* line : {"GET /one HTTP/1.1", "POST /two HTTP/1.1", "POST /three HTTP/1.1"}) {
    EXPECT_NE(firewall_->access_log().find(line), std::string::npos) << line;
  }
}

// A request hidden behind an allowed one (in the same packet, or in what a
// lax proxy would take for a body) is checked like the first: refused here,
// it never reaches the backend.
TEST_F(ProxyTest, SecondRequestInOnePacketCannotSlipPastTheChecks) {
  FirewallOptions options;
  options.static_filters = default_method_filter() +
                           "  <filter type=\"basic\">\n"
                           "   <rule name=\"passwd\" keyword=\"/etc/passwd\" status=\"valid\" group=\"1\"/>\n"
                           "  </filter>\n";
  start(options);
  RawClient client(port());
  ASSERT_TRUE(client.send_all("GET /ok HTTP/1.1\r\nHost: a\r\n\r\n"
                              "GET /download?f=/etc/passwd HTTP/1.1\r\nHost: a\r\n\r\n"));
  HttpResponse first = client.read_response();
  EXPECT_EQ(first.status, 200);
  ReadResult rest = client.read_until_close();
  EXPECT_EQ(rest.data, "HTTP/1.1 403 Forbidden\r\n\r\n403 Permission Denied");
  EXPECT_TRUE(rest.closed);
  ASSERT_TRUE(origin_->wait_for_requests(1));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(origin_->requests_served(), 1u);
  EXPECT_EQ(origin_->raw(0).find("passwd"), std::string::npos);
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"GET /download?f=/etc/passwd HTTP/1.1 \" 403 BASIC:passwd"));
}

// Heads the firewall and a backend could frame differently are refused
// before anything reaches the backend; so are the targets and paths the
// handler cannot use.
TEST_F(ProxyTest, RefusesAmbiguousFramingAndBadTargetsWithExact400) {
  const std::string bad_request = "HTTP/1.1 400 Bad Request\r\n\r\n400 Bad request";
  const std::string bad_filename = "HTTP/1.1 400 Bad Request\r\n\r\n400 Bad Filename";
  struct Case {
    const char* head;
    const std::string& response;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", bad_request},
      {"POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", bad_request},
      {"POST / HTTP/1.1\r\nContent-Length: 5, 6\r\n\r\n", bad_request},
      {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", bad_request},
      {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", bad_request},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", bad_request},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: identity\r\n\r\n", bad_request},
      {"POST / HTTP/1.1\r\nTransfer-Encoding : chunked\r\n\r\n", bad_request},
      {"POST / HTTP/1.1\r\nHost: a\r\n Transfer-Encoding: chunked\r\n\r\n", bad_request},
      {"GET / HTTP/1.1\r\nX: a\rTransfer-Encoding: chunked\r\n\r\n", bad_request},
      {"GET a/b HTTP/1.1\r\nHost: a\r\n\r\n", bad_request},
      {"GET\r\nHost: a\r\n\r\n", bad_request},
      {"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", bad_filename},
      {"GET host:80 HTTP/1.1\r\nHost: a\r\n\r\n", bad_filename},
  };
  start();
  for (const Case& c : cases) {
    RawClient client(port());
    ASSERT_TRUE(client.send_all(c.head));
    ReadResult result = client.read_until_close();
    EXPECT_EQ(result.data, c.response) << c.head;
    EXPECT_TRUE(result.closed) << c.head;
    EXPECT_FALSE(result.reset) << c.head;
  }
  // A malformed chunked body, after its head was forwarded, ends the
  // request with the same answer.
  RawClient client(port());
  ASSERT_TRUE(client.send_all("POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhelloXX"));
  ReadResult result = client.read_until_close();
  EXPECT_EQ(result.data, bad_request);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(origin_->requests_served(), 0u);
}

// The absolute form of a target is accepted with the path it names.
TEST_F(ProxyTest, AbsoluteFormTargetIsAccepted) {
  start();
  RawClient client(port());
  ASSERT_TRUE(client.send_all("GET http://user:pw@example.com:8080/a?x=1 HTTP/1.1\r\nHost: example.com\r\n\r\n"));
  EXPECT_EQ(client.read_response().status, 200);
}

// A refused client that is still sending (an upload) receives the whole
// answer and an orderly close, not a reset.
TEST_F(ProxyTest, RefusedUploadGetsItsAnswerNotAReset) {
  start();
  RawClient client(port());
  const size_t size = 4 << 20;
  std::string request = "PUT /upload HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  ASSERT_TRUE(client.send_all(request));
  ASSERT_TRUE(client.send_generated(size, 7));
  ReadResult result = client.read_until_close();
  EXPECT_EQ(result.data, "HTTP/1.1 403 Forbidden\r\n\r\n403 Permission Denied");
  EXPECT_TRUE(result.closed);
  EXPECT_FALSE(result.reset);
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"PUT /upload HTTP/1.1 \" 403 METHOD"));
}

TEST_F(ProxyTest, LargeTransfersAreByteExactBothWays) {
  OriginOptions origin;
  origin.handler = [](const OriginRequest& request, OriginReply& reply) {
    if (request.method == "POST") {
      reply.body = request.body_sha256;
    } else {
      reply.generated_size = 64u << 20;
      reply.generated_seed = 42;
    }
  };
  start({}, std::move(origin));

  RawClient download(port());
  ASSERT_TRUE(download.send_all("GET /big HTTP/1.1\r\nHost: a\r\n\r\n"));
  HttpResponse big = download.read_response(60s, false, 0);
  ASSERT_TRUE(big.complete);
  EXPECT_EQ(big.body_size, 64u << 20);
  EXPECT_EQ(big.body_sha256, generated_sha256(64u << 20, 42));

  RawClient upload(port());
  const uint64_t size = 16u << 20;
  ASSERT_TRUE(upload.send_all("POST /up HTTP/1.1\r\nHost: a\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"));
  ASSERT_TRUE(upload.send_generated(size, 9, 60s));
  HttpResponse digest = upload.read_response(60s);
  EXPECT_EQ(digest.body, generated_sha256(size, 9));
  ASSERT_TRUE(origin_->wait_for_requests(2));
  EXPECT_EQ(origin_->request(1).body_size, size);
}

// A backend that ends its response by closing right after the last byte
// still gets every byte to a client that reads slowly: what the firewall
// holds when the backend closes is delivered before the connection ends.
// The clients read nothing until their backends have closed, so that the
// firewall's side towards them is full; over a range of sizes around what
// the kernel queues towards a client, some responses end with their last
// bytes still in the firewall's own buffer.
TEST_F(ProxyTest, ResponseEndedByBackendCloseReachesSlowClientWhole) {
  OriginOptions origin;
  origin.handler = [](const OriginRequest& request, OriginReply& reply) {
    reply.generated_size = std::stoull(request.target.substr(request.target.find('=') + 1));
    reply.generated_seed = 5;
    reply.omit_length = true;
  };
  FirewallOptions options;
  options.ttl = 30;
  start(options, std::move(origin));
  std::vector<uint64_t> sizes;
  // Around what the kernel lets the firewall queue towards one client.
  for (uint64_t size = 3400000; size < 4600000; size += 12000) sizes.push_back(size);
  std::vector<int> sockets;
  for (uint64_t size : sizes) {
    const int fd = connect_slow_reader(port(), 65536, "GET /stream?size=" + std::to_string(size) + " HTTP/1.0\r\n\r\n");
    ASSERT_GE(fd, 0);
    sockets.push_back(fd);
  }
  ASSERT_TRUE(origin_->wait_for_closed(sizes.size(), 20s));
  std::this_thread::sleep_for(300ms);
  // Then every client drains a little at a time, round by round, so that
  // the firewall keeps refilling full sockets until the ends arrive.
  const std::vector<std::string> received = read_round_robin(sockets, 16384);
  for (size_t i = 0; i < sizes.size(); ++i) {
    const size_t head_end = received[i].find("\r\n\r\n");
    ASSERT_NE(head_end, std::string::npos) << sizes[i];
    const std::string body = received[i].substr(head_end + 4);
    EXPECT_EQ(body.size(), sizes[i]);
    EXPECT_EQ(sha256_hex(body), generated_sha256(sizes[i], 5)) << sizes[i];
  }
}

TEST_F(ProxyTest, ChunkedResponsesAreRelayedAndKeepAliveGoesOn) {
  OriginOptions origin;
  origin.handler = [](const OriginRequest& request, OriginReply& reply) {
    reply.body = "chunked body for " + request.target + std::string(50000, 'x');
    reply.chunked = true;
    reply.chunk_size = 1000;
  };
  start({}, std::move(origin));
  RawClient client(port());
  for (const char* target : {"/c1", "/c2"}) {
    ASSERT_TRUE(client.send_all(std::string("GET ") + target + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    HttpResponse response = client.read_response();
    ASSERT_TRUE(response.complete);
    EXPECT_TRUE(response.chunked);
    EXPECT_EQ(response.body, "chunked body for " + std::string(target) + std::string(50000, 'x'));
  }
  EXPECT_EQ(origin_->connections_accepted(), 1u);
}

// A client that half-closes after its request still gets the whole answer.
TEST_F(ProxyTest, HalfClosedClientStillReceivesTheResponse) {
  start();
  RawClient client(port());
  ASSERT_TRUE(client.send_all("GET /half HTTP/1.1\r\nHost: a\r\n\r\n"));
  ASSERT_TRUE(client.half_close());
  HttpResponse response = client.read_response();
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "origin: GET /half\n");
  EXPECT_TRUE(client.is_closed_by_peer(5s));
}

// The request counter must not wrap: after 300 requests a closing backend
// still ends the connection.
TEST_F(ProxyTest, ConnectionEndsWithItsBackendAfterManyRequests) {
  start();
  RawClient client(port());
  std::string batch;
  for (int i = 0; i < 300; ++i) batch += "GET /r" + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\n\r\n";
  ASSERT_TRUE(client.send_all(batch));
  for (int i = 0; i < 300; ++i) {
    HttpResponse response = client.read_response();
    ASSERT_EQ(response.status, 200) << i;
  }
  origin_->close_all();
  EXPECT_TRUE(client.is_closed_by_peer(5s));
}

TEST_F(ProxyTest, IdleClientIsClosedAfterTtl) {
  FirewallOptions options;
  options.ttl = 2;
  start(options);
  RawClient idle(port());
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_FALSE(idle.is_closed_by_peer(1500ms));
  EXPECT_TRUE(idle.is_closed_by_peer(4s));
  // The deadline counts from the time of the loop pass that accepted it,
  // and is checked once a pass: at most ttl plus two seconds.
  const auto waited = std::chrono::steady_clock::now() - begin;
  EXPECT_LE(waited, 4500ms);
  // A client that stays busy is not closed.
  RawClient busy(port());
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(busy.send_all("GET /busy HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_EQ(busy.read_response().status, 200);
    std::this_thread::sleep_for(700ms);
  }
}

// A backend that refuses connections: the client is told so with a 502,
// the request was logged as accepted, and standard error names the backend
// and the reason.
TEST_F(ProxyTest, RefusingBackendGetsTheClientA502) {
  FirewallOptions options;
  options.backend_port = free_port();
  firewall_ = std::make_unique<Firewall>(options);
  ASSERT_TRUE(firewall_->start());
  RawClient client(port());
  ASSERT_TRUE(client.send_all("GET /nobody HTTP/1.1\r\nHost: a\r\n\r\n"));
  ReadResult result = client.read_until_close(5s);
  EXPECT_EQ(result.data, "HTTP/1.1 502 Bad Gateway\r\n\r\n502 Bad Gateway");
  EXPECT_TRUE(result.closed);
  EXPECT_TRUE(firewall_->wait_for_access_log("\"GET /nobody HTTP/1.1 \" 200"));
  EXPECT_TRUE(firewall_->wait_for_stderr("Connect Error: connecting to backend 127.0.0.1:" +
                                         std::to_string(options.backend_port) + ": Connection refused\n"))
      << firewall_->stderr_text();
  EXPECT_EQ(firewall_->attack_log(), "");
}

// A backend whose connect hangs (its accept queue is full, so its SYNs go
// unanswered) holds neither the other clients nor the connection forever.
TEST_F(ProxyTest, HangingBackendConnectDoesNotStallOtherClients) {
  // A listener that never accepts, its queue filled by our own connections.
  const int stuck = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(stuck, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(stuck, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(stuck, 0), 0);
  socklen_t length = sizeof addr;
  getsockname(stuck, reinterpret_cast<sockaddr*>(&addr), &length);
  const uint16_t stuck_port = ntohs(addr.sin_port);
  std::vector<RawClient> fillers;
  for (int i = 0; i < 4; ++i) {
    RawClient filler;
    filler.try_connect(stuck_port, 300ms);
    fillers.push_back(std::move(filler));
  }

  FirewallOptions options;
  options.backend_port = stuck_port;
  options.ttl = 3;
  firewall_ = std::make_unique<Firewall>(options);
  ASSERT_TRUE(firewall_->start());
  RawClient waiting(port());
  ASSERT_TRUE(waiting.send_all("GET /slow HTTP/1.1\r\nHost: a\r\n\r\n"));
  std::this_thread::sleep_for(300ms);

  // Meanwhile the loop answers everyone else at once.
  for (int i = 0; i < 5; ++i) {
    RawClient other(port());
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_TRUE(other.send_all("DELETE /x HTTP/1.1\r\nHost: a\r\n\r\n"));
    ReadResult refused = other.read_until_close(2s);
    EXPECT_EQ(refused.data, "HTTP/1.1 403 Forbidden\r\n\r\n403 Permission Denied");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  }
  // And the waiting client is told, at the idle timeout, that the backend
  // did not answer.
  const ReadResult timed_out = waiting.read_until_close(6s);
  EXPECT_EQ(timed_out.data, "HTTP/1.1 504 Gateway Timeout\r\n\r\n504 Gateway Timeout");
  EXPECT_TRUE(firewall_->wait_for_stderr("Connect Error: connecting to backend 127.0.0.1:" +
                                         std::to_string(stuck_port) + ": no answer within 3 s\n"))
      << firewall_->stderr_text();
  close(stuck);
}

TEST_F(ProxyTest, ServesFiveThousandConcurrentConnections) {
  constexpr int kClients = 5000;
  ASSERT_TRUE(raise_fd_limit(2 * kClients + 200)) << "the descriptor limit cannot be raised far enough";
  // All from one address, which the default limit per address would stop.
  FirewallOptions options;
  options.max_connections_per_ip = 0;
  start(options);
  std::vector<RawClient> clients(kClients);
  for (int i = 0; i < kClients; ++i) ASSERT_TRUE(clients[i].connect(port())) << i;
  // All connected at once; each sends a request, then every answer is read.
  for (int i = 0; i < kClients; ++i) {
    ASSERT_TRUE(clients[i].send_all("GET /c" + std::to_string(i) + " HTTP/1.1\r\nHost: a\r\n\r\n")) << i;
  }
  int answered = 0;
  for (int i = 0; i < kClients; ++i) {
    HttpResponse response = clients[i].read_response(30s);
    if (response.status == 200 && response.body == "origin: GET /c" + std::to_string(i) + "\n") ++answered;
  }
  EXPECT_EQ(answered, kClients);
  EXPECT_EQ(origin_->connections_accepted(), static_cast<size_t>(kClients));
}

}  // namespace
}  // namespace bastivo::test
