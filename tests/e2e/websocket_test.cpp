// WebSocket through the real firewall, in front of a WebSocket echo server
// written here: once the backend answers a handshake with 101, the client's
// frames reach it and its frames come back, as bytes; a handshake it refuses
// goes on as HTTP; every other upgrade is refused by the firewall.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/base64.h"
#include "tests/support/process.h"

namespace bastivo::test {
namespace {

using namespace std::chrono_literals;

const std::string kBadRequest = "HTTP/1.1 400 Bad Request\r\n\r\n400 Bad request";
const std::string kForbidden = "HTTP/1.1 403 Forbidden\r\n\r\n403 Permission Denied";
const char kKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
// What RFC 6455 derives from kKey.
const char kAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

std::string accept_value(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha1(), nullptr);
  return base64(std::string_view(reinterpret_cast<const char*>(digest), length));
}

// A frame's head: FIN and opcode, then the payload length in its shortest
// form, with the mask bit when masked.
std::string frame_head(uint8_t opcode, std::size_t length, bool masked) {
  std::string head(1, static_cast<char>(0x80 | opcode));
  const char mask_bit = masked ? static_cast<char>(0x80) : 0;
  if (length < 126) {
    head += static_cast<char>(mask_bit | static_cast<char>(length));
  } else if (length < 65536) {
    head += static_cast<char>(mask_bit | 126);
    head += static_cast<char>(length >> 8);
    head += static_cast<char>(length & 0xff);
  } else {
    head += static_cast<char>(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) head += static_cast<char>((length >> shift) & 0xff);
  }
  return head;
}

// A client's frame, masked with key (four bytes; all zeros leaves the
// payload readable on the wire).
std::string client_frame(uint8_t opcode, std::string_view payload, std::string_view key = "\x37\xfa\x21\x3d") {
  std::string frame = frame_head(opcode, payload.size(), true);
  frame += key;
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ key[i % 4]);
  return frame;
}

// A server's frame, unmasked.
std::string server_frame(uint8_t opcode, std::string_view payload) {
  return frame_head(opcode, payload.size(), false) + std::string(payload);
}

std::string handshake(const std::string& target, const std::string& more = {}) {
  return "GET " + target + " HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
         "Sec-WebSocket-Key: " + kKey + "\r\nSec-WebSocket-Version: 13\r\n" + more + "\r\n";
}

// The echo server: HTTP/1.1 with keep-alive until a handshake, then frames.
// A handshake for a target under /refuse is answered 403 and the connection
// goes on as HTTP; any other request gets 200 "plain: TARGET". Each frame is
// sent back with its opcode, unmasked; a close frame is answered with a
// close and the connection closed. Each connection has a thread of its own.
class WebSocketEcho {
 public:
  WebSocketEcho() {
    listener_ = listen_on_free_port(INADDR_LOOPBACK, port_);
    if (listener_ < 0) return;
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~WebSocketEcho() {
    stopping_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> serving;
    {
      std::lock_guard lock(mutex_);
      serving.swap(serving_);
    }
    for (std::thread& t : serving) t.join();
    if (listener_ >= 0) ::close(listener_);
  }

  uint16_t port() const { return port_; }

  // The request heads received, in order, on every connection.
  std::vector<std::string> heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
  }
  // Frames received from clients, and connections whose peer closed.
  int frames() const { return frames_; }
  int closed_by_peer() const { return closed_by_peer_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::lock_guard lock(mutex_);
      serving_.emplace_back([this, fd] {
        serve(fd);
        ::close(fd);
      });
    }
  }

  // Appends what the socket has to in. Returns false at its end, on an
  // error, or when the server stops.
  bool fill(int fd, std::string& in) {
    while (!stopping_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n == 0) ++closed_by_peer_;
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  }

  static void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<std::size_t>(n);
    }
  }

  static std::string header(const std::string& head, const std::string& lower_name) {
    std::string lower = head;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::size_t at = lower.find("\r\n" + lower_name + ":");
    if (at == std::string::npos) return {};
    std::size_t from = at + 3 + lower_name.size();
    while (from < head.size() && head[from] == ' ') ++from;
    return head.substr(from, head.find("\r\n", from) - from);
  }

  void serve(int fd) {
    std::string in;
    for (;;) {
      const std::size_t end = in.find("\r\n\r\n");
      if (end == std::string::npos) {
        if (!fill(fd, in)) return;
        continue;
      }
      const std::string head = in.substr(0, end + 4);
      in.erase(0, end + 4);
      {
        std::lock_guard lock(mutex_);
        heads_.push_back(head);
      }
      const std::size_t space = head.find(' ');
      const std::string target = head.substr(space + 1, head.find(' ', space + 1) - space - 1);
      const std::string key = header(head, "sec-websocket-key");
      if (!key.empty() && target.rfind("/refuse", 0) == 0) {
        send_all(fd, "HTTP/1.1 403 Forbidden\r\nContent-Length: 7\r\n\r\nrefused");
      } else if (!key.empty()) {
        send_all(fd, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     "Sec-WebSocket-Accept: " + accept_value(key) + "\r\n\r\n");
        echo_frames(fd, in);
        return;
      } else {
        const std::string body = "plain: " + target;
        send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
      }
    }
  }

  void echo_frames(int fd, std::string& in) {
    for (;;) {
      // Head, extended length, mask, payload: wait for all of it.
      std::size_t need = 2;
      std::size_t length = 0;
      if (in.size() >= 2) {
        length = static_cast<unsigned char>(in[1]) & 0x7f;
        std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        if (in.size() >= 2 + extra) {
          if (extra > 0) {
            length = 0;
            for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | static_cast<unsigned char>(in[2 + i]);
          }
          need = 2 + extra + 4 + length;
        } else {
          need = 2 + extra;
        }
      }
      if (in.size() < need) {
        if (!fill(fd, in)) return;
        continue;
      }
      const uint8_t opcode = static_cast<uint8_t>(in[0]) & 0x0f;
      // A client's frame is always masked; one that is not ends the connection.
      if (!(static_cast<unsigned char>(in[1]) & 0x80)) return;
      const std::string mask = in.substr(need - length - 4, 4);
      std::string payload = in.substr(need - length, length);
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
      in.erase(0, need);
      ++frames_;
      send_all(fd, server_frame(opcode, payload));
      if (opcode == 8) return;
    }
  }

  int listener_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> frames_{0};
  std::atomic<int> closed_by_peer_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> serving_;
  std::vector<std::string> heads_;
};

class WebSocketTest : public ::testing::Test {
 protected:
  void start(FirewallOptions options = {}) {
    options.backend_port = echo_.port();
    options.static_filters = default_method_filter() +
                             "  <filter type=\"file\" enable=\"1\">\n"
                             "   <rule name=\".bak\" keyword=\"\\.bak$\" status=\"valid\"/>\n"
                             "  </filter>\n";
    firewall_ = std::make_unique<Firewall>(std::move(options));
    ASSERT_TRUE(firewall_->start());
  }

  // Sends the handshake on client and reads the 101.
  void switch_protocols(RawClient& client, const std::string& target) {
    ASSERT_TRUE(client.send_all(handshake(target)));
    const HttpResponse answer = client.read_response();
    ASSERT_EQ(answer.status, 101) << answer.head;
    EXPECT_EQ(answer.header("Sec-WebSocket-Accept"), kAccept);
  }

  WebSocketEcho echo_;
  std::unique_ptr<Firewall> firewall_;
};

TEST_F(WebSocketTest, FramesGoBothWaysOnceTheBackendSwitches) {
  start();
  RawClient client(firewall_->port());
  switch_protocols(client, "/chat");

  ASSERT_TRUE(client.send_all(client_frame(1, "hello")));
  EXPECT_EQ(client.read_exact(7), server_frame(1, "hello"));
  // With a mask of zeros the frame carries a request head in plain view: it
  // is the application's payload now, not a request to check.
  const std::string request = "GET /secret.bak HTTP/1.1\r\nHost: a\r\n\r\n";
  ASSERT_TRUE(client.send_all(client_frame(1, request, std::string(4, '\0'))));
  EXPECT_EQ(client.read_exact(server_frame(1, request).size()), server_frame(1, request));
  // Frames larger than the firewall's buffers, both ways.
  std::string big(100000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
  ASSERT_TRUE(client.send_all(client_frame(2, big)));
  EXPECT_EQ(client.read_exact(server_frame(2, big).size(), 20s), server_frame(2, big));

  ASSERT_TRUE(client.send_all(client_frame(8, "\x03\xe8")));
  EXPECT_EQ(client.read_exact(4), server_frame(8, "\x03\xe8"));
  EXPECT_TRUE(client.is_closed_by_peer(5s));
  EXPECT_EQ(echo_.frames(), 4);

  const std::vector<std::string> heads = echo_.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_NE(heads[0].find("Sec-WebSocket-Key: " + std::string(kKey) + "\r\n"), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("\r\nX-Forwarded-For: 127.0.0.1\r\n\r\n"), std::string::npos) << heads[0];
  EXPECT_TRUE(firewall_->wait_for_access_log("\"GET /chat HTTP/1.1 \" 200\n")) << firewall_->access_log();
  EXPECT_EQ(firewall_->attack_log(), "");
}

// A client that sends its first frame right behind the handshake (before the
// 101): the frame waits, unread, until the backend has switched.
TEST_F(WebSocketTest, AFrameSentWithTheHandshakeWaitsForTheSwitch) {
  start();
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all(handshake("/early") + client_frame(1, "early")));
  const HttpResponse answer = client.read_response();
  ASSERT_EQ(answer.status, 101) << answer.head;
  EXPECT_EQ(client.read_exact(7), server_frame(1, "early"));
}

// A handshake the backend answers with anything but 101 leaves the
// connection HTTP: the request pipelined behind it is read, checked and
// forwarded as a request, and the next one refused like any other.
TEST_F(WebSocketTest, ARefusedHandshakeGoesOnAsHttp) {
  start();
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all(handshake("/refuse") + "GET /after HTTP/1.1\r\nHost: a\r\n\r\n"));
  const HttpResponse refused = client.read_response();
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "refused");
  const HttpResponse after = client.read_response();
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "plain: /after");
  ASSERT_TRUE(client.send_all("GET /after.bak HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_EQ(client.read_until_close().data, kForbidden);
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"GET /after.bak HTTP/1.1 \" 403 FILE_TYPE\n")) << firewall_->attack_log();
  const std::vector<std::string> heads = echo_.heads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[1], "GET /after HTTP/1.1\r\nHost: a\r\nX-Forwarded-For: 127.0.0.1\r\n\r\n");
}

// Any upgrade but a whole WebSocket handshake on GET would switch the
// backend to bytes nothing here reads (h2c carries whole requests).
TEST_F(WebSocketTest, OtherUpgradesAreRefused) {
  start();
  const struct {
    const char* name;
    std::string request;
    const char* logged;
  } cases[] = {
      {"h2c",
       "GET /u1 HTTP/1.1\r\nHost: a\r\nConnection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\n"
       "HTTP2-Settings: AAMAAABkAARAAAAAAAIAAAAA\r\n\r\n",
       "\"GET /u1 HTTP/1.1 \" 400 BAD_REQUEST:UPGRADE\n"},
      {"h2c without the connection option", "GET /u2 HTTP/1.1\r\nHost: a\r\nUpgrade: h2c\r\n\r\n",
       "\"GET /u2 HTTP/1.1 \" 400 BAD_REQUEST:UPGRADE\n"},
      {"websocket among others",
       "GET /u3 HTTP/1.1\r\nHost: a\r\nConnection: upgrade\r\nUpgrade: h2c, websocket\r\nSec-WebSocket-Key: k\r\n\r\n",
       "\"GET /u3 HTTP/1.1 \" 400 BAD_REQUEST:UPGRADE\n"},
      {"websocket without a key", "GET /u4 HTTP/1.1\r\nHost: a\r\nConnection: upgrade\r\nUpgrade: websocket\r\n\r\n",
       "\"GET /u4 HTTP/1.1 \" 400 BAD_REQUEST:UPGRADE\n"},
      {"websocket on POST",
       "POST /u5 HTTP/1.1\r\nHost: a\r\nConnection: upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\n"
       "Content-Length: 0\r\n\r\n",
       "\"POST /u5 HTTP/1.1 \" 400 BAD_REQUEST:UPGRADE\n"},
      {"websocket in HTTP/1.0",
       "GET /u6 HTTP/1.0\r\nHost: a\r\nConnection: upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\n\r\n",
       "\"GET /u6 HTTP/1.0 \" 400 BAD_REQUEST:UPGRADE\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(firewall_->port());
    ASSERT_TRUE(client.send_all(c.request));
    EXPECT_EQ(client.read_until_close().data, kBadRequest);
    EXPECT_TRUE(firewall_->wait_for_attack_log(c.logged)) << c.logged << firewall_->attack_log();
  }
  EXPECT_TRUE(echo_.heads().empty());
}

TEST_F(WebSocketTest, TheHandshakeIsCheckedLikeAnyRequest) {
  start();
  RawClient client(firewall_->port());
  ASSERT_TRUE(client.send_all(handshake("/chat.bak")));
  EXPECT_EQ(client.read_until_close().data, kForbidden);
  EXPECT_TRUE(firewall_->wait_for_attack_log("\"GET /chat.bak HTTP/1.1 \" 403 FILE_TYPE\n")) << firewall_->attack_log();
  EXPECT_TRUE(echo_.heads().empty());
}

// The idle timeout holds in the tunnel: frames keep it open, silence for ttl
// closes both sides.
TEST_F(WebSocketTest, AnIdleTunnelIsClosedAtTheIdleTimeout) {
  FirewallOptions options;
  options.ttl = 2;
  start(options);
  RawClient client(firewall_->port());
  switch_protocols(client, "/idle");
  for (int i = 0; i < 4; ++i) {
    std::this_thread::sleep_for(1s);
    const std::string payload = "ping " + std::to_string(i);
    ASSERT_TRUE(client.send_all(client_frame(1, payload)));
    ASSERT_EQ(client.read_exact(server_frame(1, payload).size()), server_frame(1, payload)) << i;
  }
  EXPECT_TRUE(client.is_closed_by_peer(6s));
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (echo_.closed_by_peer() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(echo_.closed_by_peer(), 1);
}

}  // namespace
}  // namespace bastivo::test
