// Loopback networking for tests: free ports, waiting for a listener, and a
// raw TCP client that sends and reads exact bytes. Every call that can block
// takes a timeout; the calls that expect success fail the test (non-fatally,
// with a message saying what was waited for) instead of hanging, and the
// try_/read_for/is_closed_by_peer calls only observe and report.
#pragma once

#include "tests/support/http_message.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace bastivo::test {

using Millis = std::chrono::milliseconds;

// The timeout the helpers use when the caller gives none.
inline constexpr Millis kDefaultTimeout{10000};

// A TCP port that nothing is bound to on any IPv4 address at the moment of
// the call, below the range of the local ports of outgoing connections, and
// not given out before in this process. Returns 0 and fails the test when
// no socket could be bound. Another process may still bind it before use.
uint16_t free_port();

// A blocking socket listening on a free port of address (an IPv4 address
// in host order, such as INADDR_LOOPBACK), whose port goes into port.
// Returns the socket, or -1 after failing the test.
int listen_on_free_port(uint32_t address, uint16_t& port);

// Connects to host:port repeatedly until a connection succeeds (and closes
// it) or timeout has passed. Returns whether something accepted.
bool wait_for_port(uint16_t port, Millis timeout, const char* host = "127.0.0.1");

// Raises this process's soft limit of open descriptors towards wanted (never
// above the hard limit). Returns true when the limit is now at least wanted.
bool raise_fd_limit(std::size_t wanted);

// Opens a blocking client socket to 127.0.0.1:port whose receive buffer is
// set before the connect (so the window the peer sees stays that small),
// with a receive timeout, and sends request on it. Returns the socket, or -1
// after failing the test.
int connect_slow_reader(uint16_t port, int receive_buffer, std::string_view request, Millis timeout = Millis(20000));

// Reads the sockets round by round, at most piece bytes from each per
// round, until every peer has closed; closes the sockets and returns what
// each received. A read error fails the test and ends that socket's reading.
std::vector<std::string> read_round_robin(const std::vector<int>& sockets, std::size_t piece);

// What a read observed.
struct ReadResult {
  std::string data;        // the bytes read
  bool closed = false;     // the peer closed its side in order (end of file)
  bool reset = false;      // the connection was reset (or another read error)
  bool timed_out = false;  // the time ran out first
  int error = 0;           // errno of a failed read
  bool eof() const { return closed || reset; }
};

// A response read by RawClient::read_response.
struct HttpResponse {
  bool complete = false;     // a whole response (head and framed body) was read
  std::string version;       // "HTTP/1.1"
  int status = 0;            // 0 when the status line could not be parsed
  std::string reason;        // reason phrase, may contain blanks
  HeaderList headers;
  std::string head;          // the head's bytes as received, empty line included
  std::string body;          // decoded body (chunked framing removed), at most keep_limit bytes
  uint64_t body_size = 0;    // decoded body length, all of it
  std::string body_sha256;   // hex SHA-256 of the whole decoded body
  bool chunked = false;      // the body was chunked
  bool until_close = false;  // the body had no length and ended with the connection
  bool closed = false;       // the connection was seen closed (or reset)

  // Value of the first header named name (case-insensitive), "" if absent.
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const { return find_header(headers, name) != nullptr; }
};

// A TCP client on one socket. Bytes that a read took from the socket beyond
// what it returned are kept and handed out first by the next read.
class RawClient {
 public:
  RawClient() = default;
  // Connects at once; fails the test when that does not succeed.
  explicit RawClient(uint16_t port, Millis timeout = kDefaultTimeout, const std::string& host = "127.0.0.1");
  ~RawClient();
  RawClient(RawClient&& other) noexcept;
  RawClient& operator=(RawClient&& other) noexcept;
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // Connects to host:port (an open socket is closed first). Returns true when
  // connected; fails the test otherwise.
  bool connect(uint16_t port, Millis timeout = kDefaultTimeout, const std::string& host = "127.0.0.1");
  // Same, without a test failure: returns 0 when connected, otherwise the
  // errno of the failure (ETIMEDOUT when the time ran out).
  int try_connect(uint16_t port, Millis timeout = kDefaultTimeout, const std::string& host = "127.0.0.1");
  // Connects to host:port from the local address source (another loopback
  // address, such as 127.0.0.2, poses as another client; of the same family
  // as host). Fails the test when that does not succeed. host and source
  // may be IPv6 addresses, as in every call here that takes a host.
  bool connect_from(const std::string& source, uint16_t port, Millis timeout = kDefaultTimeout,
                    const std::string& host = "127.0.0.1");

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  uint16_t local_port() const;

  // Sends every byte. Returns true when all went out; fails the test on an
  // error or when timeout passes first.
  bool send_all(std::string_view bytes, Millis timeout = kDefaultTimeout);
  // Sends as much as possible within timeout without failing the test.
  // Returns the number of bytes sent; error gets the errno that stopped it
  // (0 when everything was sent, ETIMEDOUT when the time ran out).
  std::size_t try_send(std::string_view bytes, Millis timeout, int* error = nullptr);
  // Sends bytes in pieces of piece bytes with a pause of interval after each
  // piece but the last. Fails the test on an error or when timeout passes.
  bool send_slowly(std::string_view bytes, std::size_t piece, Millis interval, Millis timeout = kDefaultTimeout);
  // Sends the first n bytes of the generated stream for seed (see
  // generated_body.h) without holding them all. Fails the test like send_all.
  bool send_generated(uint64_t n, uint64_t seed, Millis timeout = kDefaultTimeout);

  // Reads until the peer closes (or resets) the connection, or limit bytes
  // have been read. Fails the test when timeout passes first.
  ReadResult read_until_close(Millis timeout = kDefaultTimeout,
                              std::size_t limit = std::numeric_limits<std::size_t>::max());
  // Reads whatever arrives during duration, stopping early at a close or at
  // limit bytes. Never fails the test.
  ReadResult read_for(Millis duration, std::size_t limit = std::numeric_limits<std::size_t>::max());
  // Waits up to timeout for data and returns what is there, at most max
  // bytes (at least one unless the connection closed or the time ran out).
  // Never fails the test.
  ReadResult read_some(std::size_t max, Millis timeout);
  // Reads exactly n bytes. Fails the test and returns what it got when the
  // connection closes or the time runs out first.
  std::string read_exact(std::size_t n, Millis timeout = kDefaultTimeout);
  // Reads up to and including the first occurrence of terminator. Fails the
  // test and returns what it got when the terminator has not come within
  // limit bytes, before a close, or within timeout.
  std::string read_until(std::string_view terminator, Millis timeout = kDefaultTimeout, std::size_t limit = 1 << 20);
  // Reads one HTTP response: the head, then a body framed by chunked
  // encoding, by Content-Length, or by the close of the connection; no body
  // for head_request, 1xx, 204 and 304. Bodies are hashed as they arrive and
  // kept up to keep_limit bytes. Fails the test when the response is not
  // complete within timeout, or its head or framing is malformed.
  HttpResponse read_response(Millis timeout = kDefaultTimeout, bool head_request = false,
                             std::size_t keep_limit = 1 << 20);

  // Whether the peer closes (or resets) the connection within timeout. Bytes
  // that arrive meanwhile are kept for the next read. Never fails the test.
  bool is_closed_by_peer(Millis timeout);

  // Ends the sending direction (shutdown SHUT_WR); the socket stays readable.
  bool half_close();
  // Closes with SO_LINGER 0, so the peer gets a reset instead of a close.
  void abort();
  // Closes the socket in order; buffered bytes are dropped.
  void close();

  // The bytes read ahead and not yet returned by a read; they are removed.
  std::string take_buffered();

 private:
  // One recv into buffered_ after waiting until deadline. Returns >0 bytes
  // added, 0 at end of file, -1 on an error (errno kept in error), -2 when
  // the deadline passed.
  long fill(std::chrono::steady_clock::time_point deadline, std::size_t max, int& error);

  int fd_ = -1;
  std::string buffered_;
  bool peer_closed_ = false;
  bool peer_reset_ = false;
};

}  // namespace bastivo::test
