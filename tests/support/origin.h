// A scripted origin web server on 127.0.0.1: the real backend of end-to-end
// tests. It records every byte each connection delivered (so a test can
// assert the exact head the firewall forwarded), parses requests itself
// (heads, Content-Length and chunked bodies, keep-alive, pipelining) and
// answers each through a per-test handler.
//
// One thread runs an epoll loop over every connection, so thousands of idle
// connections cost only their descriptors, and bodies are hashed and
// generated as they stream, so large transfers cost no memory.
#pragma once

#include "tests/support/generated_body.h"
#include "tests/support/http_message.h"
#include "tests/support/net.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace bastivo::test {

// One request as the origin parsed it.
struct OriginRequest {
  std::size_t connection = 0;  // index of the connection, in accept order from 0
  std::size_t index = 0;       // index of the request on its connection, from 0
  std::string method;
  std::string target;
  std::string version;  // "HTTP/1.1"; empty when the request line had two tokens
  HeaderList headers;   // names as received, values trimmed
  std::string raw_head;  // the head's bytes exactly as received, empty line included
  std::string body;      // decoded body (chunked framing removed), at most body_keep_limit bytes
  uint64_t body_size = 0;      // decoded body length, all of it
  std::string body_sha256;     // hex SHA-256 of the whole decoded body
  bool body_truncated = false;  // body holds only the first body_keep_limit bytes
  bool chunked = false;         // the body came chunked

  // Value of the first header named name (case-insensitive), "" if absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const { return find_header(headers, name) != nullptr; }
  // How many header lines are named name (case-insensitive).
  std::size_t header_count(std::string_view name) const;
};

// The answer a handler fills in. A handler starts from a 200 "OK" with no
// header and an empty body, framed by Content-Length; without a handler the
// origin answers with default_reply.
struct OriginReply {
  int status = 200;
  std::string reason = "OK";
  HeaderList headers;  // sent as given, after the status line
  std::string body;

  // Send the body (or the generated body) with Transfer-Encoding: chunked
  // in chunks of at most chunk_size bytes, instead of Content-Length.
  bool chunked = false;
  std::size_t chunk_size = 4096;

  // When nonzero, the body is the first generated_size bytes of the
  // generated stream for generated_seed (see generated_body.h) and body is
  // ignored; use generated_sha256(size, seed) for the expected digest.
  uint64_t generated_size = 0;
  uint64_t generated_seed = 1;

  // Close the connection right after the last byte of this response: sends
  // "Connection: close", half-closes, and reads no further requests.
  // Preset to true when the request asked for it (Connection: close, or
  // HTTP/1.0 without keep-alive).
  bool close_after = false;
  // HTTP/1.0-like: no Content-Length or chunked framing; the close of the
  // connection marks the end of the body (implies close_after).
  bool omit_length = false;

  // Wait this long before the response starts (later responses on the
  // connection wait behind it).
  Millis delay{0};
  // Send these bytes verbatim instead of building a response (close_after
  // still applies).
  std::string raw;
  // Never answer this request (nor any later one on the connection); the
  // connection stays open until the peer closes it.
  bool no_response = false;
  // Reset the connection (SO_LINGER 0) instead of answering.
  bool reset = false;
};

// Called on the origin's thread for each complete request. It must not block
// for long: the whole origin waits for it.
using OriginHandler = std::function<void(const OriginRequest&, OriginReply&)>;

// What the origin does with a newly accepted connection.
enum class AcceptMode : uint8_t {
  serve,   // parse requests and answer them through the handler
  silent,  // read, record and parse requests, but never answer
  reset,   // reset the connection at once (SO_LINGER 0, close)
};

struct OriginOptions {
  uint16_t port = 0;  // 0: a free port chosen by the system
  // The address it listens on: an IPv4 or an IPv6 address ("::1").
  std::string address = "127.0.0.1";
  AcceptMode mode = AcceptMode::serve;
  // Back-pressure: when nonzero, each connection is read slow_read_bytes at
  // a time, once per slow_read_interval, instead of as fast as data comes.
  std::size_t slow_read_bytes = 0;
  Millis slow_read_interval{100};
  // SO_RCVBUF / SO_SNDBUF of accepted sockets; 0 keeps the system's.
  int receive_buffer = 0;
  int send_buffer = 0;
  // Raw bytes recorded per connection; later bytes are only counted.
  std::size_t record_limit = 8u << 20;
  // Body bytes kept per request; the SHA-256 always covers all of them.
  std::size_t body_keep_limit = 8u << 20;
  // Answer "Expect: 100-continue" with an interim 100 response.
  bool send_100_continue = true;
  OriginHandler handler;  // empty: the default reply
};

// What the origin knows about one accepted connection.
struct OriginConnection {
  std::size_t index = 0;
  uint16_t peer_port = 0;     // the connecting side's port
  std::string raw;            // the first record_limit bytes received
  uint64_t received = 0;      // all bytes received
  std::size_t requests = 0;   // complete requests parsed
  bool peer_closed = false;   // the peer closed its sending side (end of file seen)
  bool peer_reset = false;    // a read or write failed (reset by the peer)
  bool closed = false;        // the origin has closed its socket
  bool parse_error = false;   // a request could not be parsed (answered 400 and closed)
};

class Origin {
 public:
  // Binds 127.0.0.1 and starts the thread. On failure the test fails and
  // port() is 0.
  explicit Origin(OriginOptions options = {});
  // Stops the thread and closes every socket.
  ~Origin();
  Origin(const Origin&) = delete;
  Origin& operator=(const Origin&) = delete;

  uint16_t port() const { return port_; }

  // Replaces the handler for requests completed from now on.
  void set_handler(OriginHandler handler);
  // Changes what happens to connections accepted from now on.
  void set_mode(AcceptMode mode);
  void set_slow_read(std::size_t bytes, Millis interval);

  std::size_t connections_accepted() const;
  std::size_t connections_closed() const;
  std::size_t requests_served() const;  // complete requests parsed (answered or not)

  // Wait until at least n connections were accepted / n were closed / n
  // requests were parsed, or timeout passes. Return whether it happened.
  bool wait_for_connections(std::size_t n, Millis timeout = kDefaultTimeout) const;
  bool wait_for_closed(std::size_t n, Millis timeout = kDefaultTimeout) const;
  bool wait_for_requests(std::size_t n, Millis timeout = kDefaultTimeout) const;

  // Copies of what was recorded. request(i) is the i-th request completed
  // (across all connections), connection(i) the i-th accepted connection;
  // out-of-range indexes fail the test and give an empty record.
  std::vector<OriginRequest> requests() const;
  OriginRequest request(std::size_t i) const;
  std::vector<OriginConnection> connections() const;
  OriginConnection connection(std::size_t i) const;
  // The raw bytes received on connection i ("" when there is no such one).
  std::string raw(std::size_t i) const;

  // Closes every open connection now, as a backend going away would; the
  // listener stays open. Returns when the loop has done it.
  void close_all();
  // Stops listening and closes everything (the destructor does it too).
  void stop();

 private:
  struct Conn;
  struct Loop;

  void run();
  bool wait_until(const std::function<bool()>& done, Millis timeout) const;

  uint16_t port_ = 0;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  OriginOptions options_;  // handler, mode and slow read under mutex_
  std::vector<OriginConnection> records_;
  std::vector<OriginRequest> requests_;
  std::size_t closed_count_ = 0;
  uint64_t close_all_done_ = 0;
};

// The default answer: 200 "OK", Content-Type text/plain, body
// "origin: METHOD TARGET\n".
void default_reply(const OriginRequest& request, OriginReply& reply);

// A handler that answers 200 with the hex SHA-256 of the request body as
// the whole body (64 characters, no line end).
OriginHandler echo_sha256_handler();

}  // namespace bastivo::test
