/*
 * Opens, probes and reads TCP sockets for tests and reports failures through gtest. RawClient gets
 * its descriptor from connect_socket, which makes it non-blocking, so waiting for the socket is
 * done by poll against a steady-clock deadline. Its reads draw on fill, which appends to one
 * buffer and remembers a close or error once seen; they take their result from the front of that
 * buffer, and surplus bytes reach the next read. connect_slow_reader and read_round_robin work on
 * plain blocking descriptors instead.
 */
#include "tests/support/net.h"

#include "tests/support/generated_body.h"
#include "tests/support/sha256.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace bastivo::test {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds one recv in fill and one piece in send_generated. fill keeps a buffer of this size on the
// stack, so raising it also raises the stack a reading thread needs.
constexpr std::size_t kReadPiece = 256 * 1024;

// Milliseconds left until deadline for poll(): rounded up so that a wait
// never ends just before its deadline, 0 once it has passed.
int poll_ms(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) {
    return 0;
  }
  // With 0.2 ms left this gives 1, where a truncating cast would give 0 and make poll report a
  // timeout too early.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // The cap, about twelve days, keeps a very long timeout within poll's int argument.
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// An IPv4 or IPv6 socket address (the latter also in brackets, "[::1]").
// Returns its length, or 0 when host is neither.
socklen_t make_address(std::string host, uint16_t port, sockaddr_storage& storage) {
  // Both families are written into the same storage, which is large enough for either; the family
  // set on success tells the caller which one it holds.
  std::memset(&storage, 0, sizeof storage);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    return sizeof *v6;
  }
  auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return 0;
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  return sizeof *v4;
}

// IPv4-only overload for callers that need a sockaddr_in. It reports success as a bool and does
// not strip brackets.
bool make_address(const std::string& host, uint16_t port, sockaddr_in& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  return ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) == 1;
}

// Connects a new non-blocking socket. Returns the socket, or -1 with error set.
int connect_socket(const std::string& host, uint16_t port, Millis timeout, int& error,
                   const std::string& source = {}) {
  sockaddr_storage addr;
  sockaddr_storage from;
  const socklen_t length = make_address(host, port, addr);
  const socklen_t from_length = source.empty() ? 0 : make_address(source, 0, from);
  // The source must parse and be of the same family as the target, since a socket has one family
  // for both its ends. ss_family is read only after from_length shows that from was filled in.
  if (length == 0 || (!source.empty() && (from_length == 0 || from.ss_family != addr.ss_family))) {
    error = EINVAL;
    return -1;
  }
  int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // The source address is bound with port 0, so the kernel still picks the local port.
  if (!source.empty() && ::bind(fd, reinterpret_cast<sockaddr*>(&from), from_length) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
  const auto deadline = Clock::now() + timeout;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    // A non-blocking connect normally reports EINPROGRESS and completes later; any other errno is
    // final.
    if (errno != EINPROGRESS) {
      error = errno;
      ::close(fd);
      return -1;
    }
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      // The remaining time is computed afresh on each turn, so signals that interrupt the poll do
      // not lengthen the wait.
      const int r = ::poll(&p, 1, poll_ms(deadline));
      if (r < 0 && errno == EINTR) {
        continue;
      }
      if (r <= 0) {
        error = r == 0 ? ETIMEDOUT : errno;
        ::close(fd);
        return -1;
      }
      break;
    }
    // POLLOUT only says that the attempt has ended, well or badly. SO_ERROR tells which; without
    // it a refused connection would be returned as an open one.
    int so_error = 0;
    socklen_t len = sizeof so_error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
    if (so_error != 0) {
      error = so_error;
      ::close(fd);
      return -1;
    }
  }
  // Pieces sent by send_slowly must leave as separate segments.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  error = 0;
  return fd;
}

std::string describe(int error) { return error == ETIMEDOUT ? "timed out" : std::strerror(error); }

}  // namespace

namespace {

// The first port of the kernel's range for the local ports of outgoing
// connections (32768 unless configured otherwise).
uint16_t ephemeral_low() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned low = 0;
  // The file holds the low and high end of the range, and only the first number is read. A file
  // that is absent or unreadable, or a value that is no port, gives the default.
  if (!(range >> low) || low == 0 || low > 65535) return 32768;
  return static_cast<uint16_t>(low);
}

// Tests a port by binding it on the wildcard address, which fails if a socket already holds it on
// one specific IPv4 address. The probe never listens and is closed before returning, so the port
// is free again for the caller.
bool binds_on_every_address(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// A port the kernel hands out for port 0 lies in the range it also picks
// the local ports of outgoing connections from, so that any client of a
// test running beside this one (curl, wrk, the firewall's own backend
// connections) could take it between this call and the listen that uses
// it. The ports come from below that range instead, each process starting
// at a place of its own and never giving out a port twice.
uint16_t free_port() {
  static std::mutex mutex;
  // Starts at a random place so that test processes running side by side tend to try different
  // ports. The mutex below guards it, as threads may ask for ports at once.
  static uint32_t next = std::random_device{}();
  const uint16_t low = ephemeral_low();
  constexpr uint16_t kSpan = 12000;
  // Keeps the lowest candidate above 1024, clear of the privileged ports, and keeps the
  // subtraction below from going negative.
  if (low > 1024 + kSpan) {
    const std::lock_guard<std::mutex> lock(mutex);
    for (unsigned tries = 0; tries < kSpan; ++tries) {
      // With low at 32768 the candidates are 20768 to 32767. If next is 25000, the remainder is
      // 1000 and the port tried is 21768; the following try takes 21769.
      const auto port = static_cast<uint16_t>(low - kSpan + next++ % kSpan);
      if (binds_on_every_address(port)) return port;
    }
  }
  // Reached when the range starts too low to leave room beneath it, or when no candidate could be
  // bound. The kernel then chooses a port through a bind to port 0.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ADD_FAILURE() << "free_port: socket: " << std::strerror(errno);
    return 0;
  }
  sockaddr_in addr;
  make_address("127.0.0.1", 0, addr);
  socklen_t len = sizeof addr;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  } else {
    ADD_FAILURE() << "free_port: bind: " << std::strerror(errno);
  }
  ::close(fd);
  return port;
}

// Binds to port 0 and reads the chosen port back with getsockname. The socket stays open and
// listening, so, unlike with free_port, there is no gap in which another process could take the
// port.
int listen_on_free_port(uint32_t address, uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(address);
  socklen_t length = sizeof addr;
  // The order matters: each step runs only if the one before succeeded, so errno in the message
  // belongs to the step that failed. port is left untouched on failure.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ADD_FAILURE() << "listen_on_free_port: " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

bool wait_for_port(uint16_t port, Millis timeout, const char* host) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    int error = 0;
    // Each attempt gets between 1 and 500 ms, so a single unanswered connect cannot use up a long
    // timeout, and even a timeout of 0 makes one attempt.
    int fd = connect_socket(host, port, std::clamp(left, Millis(1), Millis(500)), error);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    if (Clock::now() >= deadline) {
      return false;
    }
    // A refused connection returns at once; the pause keeps the loop from spinning while the
    // listener starts.
    std::this_thread::sleep_for(Millis(20));
  }
}

bool raise_fd_limit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return false;
  }
  if (limit.rlim_cur >= wanted) {
    return true;
  }
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, wanted);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
    return false;
  }
  // When the hard limit is below wanted, the soft limit has still been raised as far as it goes,
  // but the result is false.
  return limit.rlim_cur >= wanted;
}

std::string HttpResponse::header(std::string_view name) const {
  const std::string* value = find_header(headers, name);
  return value != nullptr ? *value : std::string();
}

RawClient::RawClient(uint16_t port, Millis timeout, const std::string& host) { connect(port, timeout, host); }

RawClient::~RawClient() { close(); }

RawClient::RawClient(RawClient&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      buffered_(std::move(other.buffered_)),
      peer_closed_(other.peer_closed_),
      peer_reset_(other.peer_reset_) {}

RawClient& RawClient::operator=(RawClient&& other) noexcept {
  // Without this check a self-assignment would close the socket it is meant to keep.
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
    buffered_ = std::move(other.buffered_);
    peer_closed_ = other.peer_closed_;
    peer_reset_ = other.peer_reset_;
  }
  return *this;
}

int RawClient::try_connect(uint16_t port, Millis timeout, const std::string& host) {
  // Closing first also clears the buffer and flags, so nothing left from an earlier connection can
  // show up in reads on the new one. On failure fd_ becomes -1 and the client counts as
  // unconnected.
  close();
  int error = 0;
  fd_ = connect_socket(host, port, timeout, error);
  return error;
}

bool RawClient::connect_from(const std::string& source, uint16_t port, Millis timeout, const std::string& host) {
  close();
  int error = 0;
  fd_ = connect_socket(host, port, timeout, error, source);
  if (error != 0) {
    ADD_FAILURE() << "RawClient: connect from " << source << " to " << host << ":" << port << ": "
                  << describe(error);
    return false;
  }
  return true;
}

bool RawClient::connect(uint16_t port, Millis timeout, const std::string& host) {
  const int error = try_connect(port, timeout, host);
  if (error != 0) {
    ADD_FAILURE() << "RawClient: connect to " << host << ":" << port << ": " << describe(error);
    return false;
  }
  return true;
}

uint16_t RawClient::local_port() const {
  // An IPv6 name is cut off to fit this struct, but on Linux the port lies at the same offset in
  // both address types, so it is still read correctly.
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return 0;
  }
  return ntohs(addr.sin_port);
}

std::size_t RawClient::try_send(std::string_view bytes, Millis timeout, int* error) {
  const auto deadline = Clock::now() + timeout;
  std::size_t sent = 0;
  int failure = 0;
  if (fd_ < 0) {
    failure = ENOTCONN;
  }
  while (failure == 0 && sent < bytes.size()) {
    // Sending is tried before waiting, so even a timeout of 0 passes on what the socket buffer has
    // room for. MSG_NOSIGNAL turns a write to a closed connection into EPIPE instead of a SIGPIPE
    // that would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      failure = errno;
      break;
    }
    // The socket buffer is full; wait for room. If the connection breaks meanwhile, poll wakes up
    // too and the next send reports the errno.
    pollfd p{fd_, POLLOUT, 0};
    const int r = ::poll(&p, 1, poll_ms(deadline));
    if (r == 0) {
      failure = ETIMEDOUT;
    } else if (r < 0 && errno != EINTR) {
      failure = errno;
    }
  }
  if (error != nullptr) {
    *error = failure;
  }
  return sent;
}

bool RawClient::send_all(std::string_view bytes, Millis timeout) {
  int error = 0;
  const std::size_t sent = try_send(bytes, timeout, &error);
  if (error != 0) {
    ADD_FAILURE() << "RawClient: send of " << bytes.size() << " bytes: " << describe(error) << " after " << sent
                  << " bytes";
    return false;
  }
  return true;
}

bool RawClient::send_slowly(std::string_view bytes, std::size_t piece, Millis interval, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  // A piece of 0 would never advance offset, so it counts as 1.
  piece = std::max<std::size_t>(piece, 1);
  for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
    // One deadline covers all pieces and the pauses between them, so timeout has to exceed the sum
    // of the intervals. Ten bytes in pieces of 4 go out as 4, 4 and 2 with two pauses.
    const auto left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left <= Millis(0) || !send_all(bytes.substr(offset, piece), left)) {
      if (left <= Millis(0)) {
        ADD_FAILURE() << "RawClient: slow send timed out after " << offset << " of " << bytes.size() << " bytes";
      }
      return false;
    }
    if (offset + piece < bytes.size()) {
      std::this_thread::sleep_for(interval);
    }
  }
  return true;
}

bool RawClient::send_generated(uint64_t n, uint64_t seed, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  std::vector<char> buf(kReadPiece);
  for (uint64_t offset = 0; offset < n;) {
    const std::size_t piece = static_cast<std::size_t>(std::min<uint64_t>(n - offset, buf.size()));
    // Each piece is generated from its absolute offset in the stream, so the buffer can be reused.
    // For n = 600000 the pieces are 262144, 262144 and 75712 bytes.
    generate_bytes(seed, offset, buf.data(), piece);
    int error = 0;
    // Past the deadline the time left is held at 0, and try_send then reports ETIMEDOUT as soon as
    // the socket takes no more.
    const auto left = std::max(std::chrono::duration_cast<Millis>(deadline - Clock::now()), Millis(0));
    const std::size_t sent = try_send(std::string_view(buf.data(), piece), left, &error);
    if (error != 0) {
      ADD_FAILURE() << "RawClient: generated send: " << describe(error) << " after " << offset + sent << " of " << n
                    << " bytes";
      return false;
    }
    offset += piece;
  }
  return true;
}

// Every read ends up here. Bytes go only into buffered_, and the caller removes what it returns. A
// close or a recv error is remembered and reported again by later calls without touching the
// socket, while -2 leaves the connection usable. max must be above 0: recv returns 0 for an empty
// request, which would be recorded as end of file.
long RawClient::fill(Clock::time_point deadline, std::size_t max, int& error) {
  if (peer_closed_) {
    return 0;
  }
  if (peer_reset_ || fd_ < 0) {
    error = fd_ < 0 ? ENOTCONN : ECONNRESET;
    return -1;
  }
  char buf[kReadPiece];
  for (;;) {
    // recv comes before poll, so bytes already waiting are taken even when the deadline has
    // passed.
    const ssize_t n = ::recv(fd_, buf, std::min(max, sizeof buf), 0);
    if (n > 0) {
      buffered_.append(buf, static_cast<std::size_t>(n));
      return n;
    }
    if (n == 0) {
      peer_closed_ = true;
      return 0;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = errno;
      // Any recv error other than a would-block or an interruption ends reading for good; later
      // calls report it as ECONNRESET.
      peer_reset_ = true;
      return -1;
    }
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, poll_ms(deadline));
    if (r == 0) {
      return -2;
    }
    if (r < 0 && errno != EINTR) {
      error = errno;
      return -1;
    }
  }
}

ReadResult RawClient::read_for(Millis duration, std::size_t limit) {
  const auto deadline = Clock::now() + duration;
  ReadResult result;
  for (;;) {
    // Buffered bytes are handed over first, both those left by an earlier read and those fill has
    // just added. The data never exceeds limit, so the subtraction cannot wrap.
    const std::size_t take = std::min(limit - result.data.size(), buffered_.size());
    result.data.append(buffered_, 0, take);
    buffered_.erase(0, take);
    if (result.data.size() >= limit) {
      return result;
    }
    const long r = fill(deadline, limit - result.data.size(), result.error);
    // The bytes collected so far are returned along with the flag, whichever way the reading ends.
    if (r == 0) {
      result.closed = true;
      return result;
    }
    if (r == -1) {
      result.reset = true;
      return result;
    }
    if (r == -2) {
      result.timed_out = true;
      return result;
    }
  }
}

ReadResult RawClient::read_until_close(Millis timeout, std::size_t limit) {
  ReadResult result = read_for(timeout, limit);
  // Only running out of time fails the test. A reset is left to the caller in the result, and
  // stopping at limit sets none of the flags.
  if (result.timed_out) {
    ADD_FAILURE() << "RawClient: the connection was not closed within " << timeout.count() << " ms; got "
                  << result.data.size() << " bytes";
  }
  return result;
}

ReadResult RawClient::read_some(std::size_t max, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  ReadResult result;
  // With bytes in the buffer the socket is not touched, so a close behind them is reported only by
  // a later call.
  if (buffered_.empty()) {
    const long r = fill(deadline, max, result.error);
    result.closed = r == 0;
    result.reset = r == -1;
    result.timed_out = r == -2;
  }
  const std::size_t take = std::min(max, buffered_.size());
  result.data = buffered_.substr(0, take);
  buffered_.erase(0, take);
  return result;
}

std::string RawClient::read_exact(std::size_t n, Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  while (buffered_.size() < n) {
    int error = 0;
    const long r = fill(deadline, n - buffered_.size(), error);
    if (r <= 0) {
      ADD_FAILURE() << "RawClient: wanted " << n << " bytes, got " << buffered_.size() << " before "
                    << (r == 0 ? "the connection closed" : r == -2 ? "the time ran out" : describe(error));
      // The partial bytes are handed out and removed, so a following read does not see them again.
      return take_buffered();
    }
  }
  std::string out = buffered_.substr(0, n);
  buffered_.erase(0, n);
  return out;
}

std::string RawClient::read_until(std::string_view terminator, Millis timeout, std::size_t limit) {
  const auto deadline = Clock::now() + timeout;
  std::size_t searched = 0;
  for (;;) {
    const std::size_t at = buffered_.find(terminator, searched);
    if (at != std::string::npos) {
      const std::size_t end = at + terminator.size();
      std::string out = buffered_.substr(0, end);
      buffered_.erase(0, end);
      return out;
    }
    // Resumes the search where a terminator split across two reads could begin. With a 4-byte
    // terminator and 10 bytes buffered it continues at 7, looking again at the last 3 bytes.
    searched = buffered_.size() >= terminator.size() ? buffered_.size() - terminator.size() + 1 : 0;
    if (buffered_.size() >= limit) {
      ADD_FAILURE() << "RawClient: no terminator within " << limit << " bytes";
      return take_buffered();
    }
    int error = 0;
    const long r = fill(deadline, limit - buffered_.size(), error);
    if (r <= 0) {
      ADD_FAILURE() << "RawClient: terminator not found in " << buffered_.size() << " bytes before "
                    << (r == 0 ? "the connection closed" : r == -2 ? "the time ran out" : describe(error));
      return take_buffered();
    }
  }
}

HttpResponse RawClient::read_response(Millis timeout, bool head_request, std::size_t keep_limit) {
  const auto deadline = Clock::now() + timeout;
  HttpResponse response;
  int error = 0;
  // Ends the read with complete still false, returning the fields filled in so far. Callers put
  // the partial head into response first where the message is to show it.
  auto fail = [&](const std::string& what) {
    response.closed = peer_closed_ || peer_reset_;
    ADD_FAILURE() << "RawClient: response " << what << "; head so far: " << response.head.substr(0, 512);
    return response;
  };

  std::size_t head_end;
  while ((head_end = find_head_end(buffered_)) == std::string::npos) {
    if (buffered_.size() > (1 << 20)) {
      return fail("head longer than 1 MiB");
    }
    const long r = fill(deadline, kReadPiece, error);
    if (r == 0 || r == -1) {
      response.head = take_buffered();
      return fail(r == 0 ? "incomplete: connection closed" : "incomplete: " + describe(error));
    }
    if (r == -2) {
      response.head = take_buffered();
      return fail("incomplete: timed out");
    }
  }
  // Only the head leaves the buffer; body bytes that arrived with it stay there for the framing
  // code below.
  response.head = buffered_.substr(0, head_end);
  buffered_.erase(0, head_end);

  std::string first_line;
  if (!split_head(response.head, first_line, response.headers)) {
    return fail("head has a line without a colon");
  }
  const auto tokens = split_tokens(first_line, 3);
  if (tokens.size() < 2 || tokens[0].rfind("HTTP/", 0) != 0) {
    return fail("status line malformed");
  }
  response.version = tokens[0];
  response.status = std::atoi(tokens[1].c_str());
  response.reason = tokens.size() > 2 ? tokens[2] : std::string();

  Sha256 sha;
  // Hash and size cover the whole decoded body, while the kept copy stops at keep_limit. With a
  // limit of 10 and pieces of 8 and 5 bytes, body holds 10 bytes and body_size is 13.
  auto take = [&](const char* data, std::size_t n) {
    sha.update(data, n);
    response.body_size += n;
    if (response.body.size() < keep_limit) {
      response.body.append(data, std::min(n, keep_limit - response.body.size()));
    }
  };
  auto finish = [&]() {
    response.body_sha256 = sha.hex();
    response.complete = true;
    response.closed = peer_closed_ || peer_reset_;
    return response;
  };

  // Decided before the framing headers are looked at, since a response to HEAD or a 304 may carry
  // a Content-Length with no body following; reading by it would wait for bytes that never come.
  const bool no_body = head_request || (response.status >= 100 && response.status < 200) ||
                       response.status == 204 || response.status == 304;
  if (no_body) {
    return finish();
  }
  const std::string* te = find_header(response.headers, "Transfer-Encoding");
  const std::string* cl = find_header(response.headers, "Content-Length");
  // Chunked coding is checked first because HTTP gives it precedence when Content-Length is
  // present as well.
  if (te != nullptr && has_token(*te, "chunked")) {
    response.chunked = true;
    ChunkedDecoder decoder;
    for (;;) {
      const std::size_t used = decoder.feed(buffered_.data(), buffered_.size(), take);
      // Only what the decoder used is erased, so bytes behind the last chunk remain for the next
      // response on this connection.
      buffered_.erase(0, used);
      if (decoder.failed()) {
        return fail("chunked body malformed");
      }
      if (decoder.done()) {
        return finish();
      }
      const long r = fill(deadline, kReadPiece, error);
      if (r <= 0) {
        return fail(r == -2 ? "chunked body timed out" : "chunked body cut short");
      }
    }
  }
  if (cl != nullptr) {
    uint64_t remaining = 0;
    if (!parse_content_length(*cl, remaining)) {
      return fail("Content-Length malformed");
    }
    for (;;) {
      // With a length of 100 and 30 bytes buffered, the first round takes 30 and fill may then add
      // at most 70. Surplus that was already buffered stays for the next response, and a length of
      // 0 finishes without reading.
      const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(remaining, buffered_.size()));
      take(buffered_.data(), n);
      buffered_.erase(0, n);
      remaining -= n;
      if (remaining == 0) {
        return finish();
      }
      const long r = fill(deadline, static_cast<std::size_t>(std::min<uint64_t>(remaining, kReadPiece)), error);
      if (r <= 0) {
        return fail(r == -2 ? "body timed out after " + std::to_string(response.body_size) + " bytes"
                            : "body cut short after " + std::to_string(response.body_size) + " bytes");
      }
    }
  }
  // Neither chunked coding nor a length is given, so the end of the connection marks the end of
  // the body and only a timeout fails.
  response.until_close = true;
  for (;;) {
    take(buffered_.data(), buffered_.size());
    buffered_.clear();
    const long r = fill(deadline, kReadPiece, error);
    if (r == 0 || r == -1) {
      return finish();
    }
    if (r == -2) {
      return fail("close-delimited body not closed in time");
    }
  }
}

bool RawClient::is_closed_by_peer(Millis timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int error = 0;
    // The end of the stream shows only after the data ahead of it has been received, so the loop
    // keeps buffering until it meets the end or the time runs out.
    const long r = fill(deadline, kReadPiece, error);
    if (r == 0 || r == -1) {
      return true;
    }
    if (r == -2) {
      return false;
    }
  }
}

bool RawClient::half_close() { return fd_ >= 0 && ::shutdown(fd_, SHUT_WR) == 0; }

void RawClient::abort() {
  if (fd_ >= 0) {
    // Lingering switched on with a time of 0 seconds; it has to be set while the descriptor is
    // still open, hence before close().
    const linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  close();
}

void RawClient::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // Resetting this state lets the same object connect again; a flag left set would make fill
  // report the old connection's end on the new socket. Calling close() twice does no harm, as fd_
  // is then -1.
  buffered_.clear();
  peer_closed_ = false;
  peer_reset_ = false;
}

std::string RawClient::take_buffered() {
  std::string out;
  out.swap(buffered_);
  return out;
}

int connect_slow_reader(uint16_t port, int receive_buffer, std::string_view request, Millis timeout) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ADD_FAILURE() << "socket: " << std::strerror(errno);
    return -1;
  }
  // The buffer size has to be in place before the handshake, when the window scaling is settled.
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  // Splits the milliseconds into seconds and microseconds: 1500 becomes 1 and 500000.
  const timeval limit{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ADD_FAILURE() << "connect_slow_reader to port " << port << ": " << std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

// Takes over the descriptors: each is closed here once its reading ends, and the caller must not
// use it afterwards. The result has the order of sockets. piece must be above 0, or recv returns 0
// and the socket looks closed.
std::vector<std::string> read_round_robin(const std::vector<int>& sockets, std::size_t piece) {
  std::vector<std::string> received(sockets.size());
  std::vector<bool> done(sockets.size(), false);
  std::size_t open = sockets.size();
  std::vector<char> buffer(piece);
  while (open > 0) {
    for (std::size_t i = 0; i < sockets.size(); ++i) {
      if (done[i]) continue;
      // On a blocking socket this waits for data, so one idle peer holds up the whole round. If a
      // receive timeout is set, its expiry comes back as an error and ends that socket's reading.
      const ssize_t n = recv(sockets[i], buffer.data(), buffer.size(), 0);
      if (n > 0) {
        received[i].append(buffer.data(), static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0) ADD_FAILURE() << "read on socket " << i << ": " << std::strerror(errno);
      done[i] = true;
      --open;
      close(sockets[i]);
    }
  }
  return received;
}

}  // namespace bastivo::test
