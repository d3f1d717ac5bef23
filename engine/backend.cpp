// The backend side of a connection: connecting without blocking the loop,
// sending each checked head with its X-Forwarded-For line and the body bytes
// cleared behind it, and what the backend's answers (or its silence) mean
// for the client.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "base/ip_address.h"
#include "base/ipv4.h"
#include "base/trace.h"
#include "config/site_config.h"
#include "engine/answer_scanner.h"
#include "engine/engine_internal.h"
#include "engine/log_message.h"

namespace bastivo {

namespace {

// Ends the X-Forwarded-For line, and the head after it, as the head's
// request line ends. The framing lets no head mix CR LF and bare LF lines;
// the added line must not mix them either.
void end_forwarded_line(RequestChannel& request, const char* head, int32_t n) {
  const char* lf = static_cast<const char*>(std::memchr(head, '\n', static_cast<size_t>(n)));
  const bool crlf = lf != nullptr && lf > head && lf[-1] == '\r';
  const size_t line = std::strcspn(request.forwarded, "\r\n");
  const char* end = crlf ? "\r\n\r\n" : "\n\n";
  std::memcpy(request.forwarded + line, end, std::strlen(end) + 1);
  request.forwarded_length = static_cast<uint8_t>(line + std::strlen(end));
}

}  // namespace

void send_head(Connection& c) {
  RequestChannel& request = c.request;
  const int32_t n = request.head.head_length;
  if (n <= 0) {
    request.head_pending = 0;
    return;
  }
  const char* head = request.buf + request.head_start;
  if (request.head_out == 0) end_forwarded_line(request, head, n);
  // The head is sent without the blank line that ends it, then the
  // X-Forwarded-For line and a new blank line. A head that ended on a line
  // without a colon has no blank line: that line is kept whole.
  int32_t keep = n;
  if (n >= 2 && head[n - 2] == '\n') {
    keep = n - 1;
  } else if (n >= 3 && head[n - 2] == '\r' && head[n - 3] == '\n') {
    keep = n - 2;
  }
  const int32_t total = keep + request.forwarded_length;
  const int32_t done = request.head_out;

  iovec parts[3];
  int count = 0;
  if (done < keep) parts[count++] = {const_cast<char*>(head) + done, static_cast<size_t>(keep - done)};
  const int32_t line_done = std::max(0, done - keep);
  parts[count++] = {request.forwarded + line_done, static_cast<size_t>(request.forwarded_length - line_done)};
  // Body bytes already cleared go out in the same call: those the engine
  // held for inspection first, else those that follow in the buffer.
  const int32_t body_from = request.head_start + n;
  BodyHold* held = request.hold && request.hold->stage == HoldStage::passing ? request.hold.get() : nullptr;
  if (held != nullptr && held->held_out < held->held.size()) {
    parts[count++] = {held->held.data() + held->held_out, held->held.size() - held->held_out};
  } else if (request.scan > body_from) {
    held = nullptr;
    parts[count++] = {request.buf + body_from, static_cast<size_t>(request.scan - body_from)};
  } else {
    held = nullptr;
  }

  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = static_cast<size_t>(count);
  const ssize_t written = sendmsg(c.server.write_fd, &message, MSG_NOSIGNAL);
  if (written < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;  // finished later
    close_endpoint(c.server);
    c.backend_done = true;
    return;
  }
  request.bytes_to_backend += static_cast<uint64_t>(written);
  const int32_t head_part = std::min<int32_t>(static_cast<int32_t>(written), total - done);
  request.head_out += head_part;
  if (request.head_out < total) return;
  request.head_pending = 0;
  answer_expect(c.answer.scanner, request.head.method == "HEAD", request.upgrade_request);
  request.upgrade_waiting = request.upgrade_request;
  request.upgrade_request = false;
  // With requests pipelined, the wait is the oldest one's.
  if (!c.answer.awaiting) c.answer.awaiting_since = steady_us();
  c.answer.awaiting = true;
  if (held != nullptr) {
    held->held_out += static_cast<std::size_t>(written - head_part);
    request.sent = body_from;
  } else {
    request.sent = body_from + (static_cast<int32_t>(written) - head_part);
  }
  if (request.sent == request.fill) {
    request.sent = request.fill = 0;
    request.scan = request.head_start = 0;
  }
}

namespace {

struct BackendAddress {
  sockaddr_storage addr{};
  socklen_t length = 0;
};

// Address index of the backend as the configuration holds it now: an IPv4
// one as the console may have just set it, a name or an IPv6 address as it
// was resolved at the start or the last reload. count, when given, is set
// to how many addresses there are; an index past them is the last.
BackendAddress backend_address(std::size_t index = 0, std::size_t* count = nullptr) {
  SiteConfig& config = site_config();
  std::shared_lock lock(config.mutex);
  const std::vector<IpAddress>& resolved = config.backend_addresses;
  const bool by_name = !config.site_host.empty() && !resolved.empty();
  if (count != nullptr) *count = by_name ? resolved.size() : 1;
  const IpAddress address =
      by_name ? resolved[std::min(index, resolved.size() - 1)] : IpAddress::v4(config.site_ip);
  BackendAddress backend;
  backend.length = ip_to_sockaddr(address, config.site_port, backend.addr);
  return backend;
}

// Says on standard error what went wrong with the backend.
void report_backend(const char* what, const BackendAddress& backend, const char* why) {
  const sockaddr* addr = reinterpret_cast<const sockaddr*>(&backend.addr);
  const IpAddress address = ip_from_sockaddr(addr);
  const std::string ip = address.is_v4() ? ip_text(address) : "[" + ip_text(address) + "]";
  log_message(1, "%s backend %s:%u: %s", what, ip.c_str(), static_cast<unsigned>(port_from_sockaddr(addr)), why);
}

// Opens a non-blocking connection to the backend's address at index, and
// failing that at each one after it (a name that gives ::1 and 127.0.0.1
// for a backend listening on the latter alone). Returns the socket or -1.
int connect_from(Connection& c, std::size_t index) {
  for (;; ++index) {
    std::size_t count = 0;
    const BackendAddress addr = backend_address(index, &count);
    c.backend_try = static_cast<uint8_t>(std::min<std::size_t>(index, UINT8_MAX));
    const int fd = socket(addr.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      report_backend("Socket Error: connecting to", addr, std::strerror(errno));
      if (index + 1 < count) continue;
      return -1;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr.addr), addr.length) != 0) {
      if (errno != EINPROGRESS) {
        report_backend("Connect Error: connecting to", addr, std::strerror(errno));
        close(fd);
        if (index + 1 < count) continue;
        return -1;
      }
      // Under way; the loop waits for the socket to become writable and
      // never blocks on a slow or unreachable backend.
      c.backend_connecting = true;
    }
    c.server.read_fd = c.server.write_fd = fd;
    return fd;
  }
}


}  // namespace

void answer_backend_unreachable(Connection& c) {
  count_add(loop_counters().backend_unreachable);
  c.backend_done = true;
  send_error(c, 502, "Bad Gateway", "", "Bad Gateway");
  access_log_give_up(c, 502, sizeof "502 Bad Gateway" - 1);
}

void answer_backend_timeout(Connection& c) {
  const BackendAddress addr = backend_address(c.backend_try);
  char why[64];
  std::snprintf(why, sizeof why, "no answer within %d s", get_ttl());
  report_backend(c.backend_connecting ? "Connect Error: connecting to" : "Timeout: waiting for", addr, why);
  count_add(loop_counters().backend_timeouts);
  c.backend_done = true;
  c.answer.awaiting = false;
  // A request refused behind the one the backend left unanswered still gets
  // its refusal, after the 504.
  const bool refusal_behind = c.phase == Phase::draining;
  char refusal[sizeof c.refusal.text];
  const int16_t refusal_length = c.refusal.length;
  if (refusal_behind) std::memcpy(refusal, c.refusal.text, static_cast<size_t>(refusal_length));
  c.phase = Phase::open;
  send_error(c, 504, "Gateway Timeout", "", "Gateway Timeout");
  access_log_give_up(c, 504, sizeof "504 Gateway Timeout" - 1);
  if (refusal_behind && c.phase == Phase::lingering && !append_for_client(c, refusal, refusal_length)) {
    log_message(1, "refusal of %d bytes does not fit behind the 504", refusal_length);
  }
}

int connect_backend(Connection& c) { return connect_from(c, 0); }

int finish_connect(Connection& c) {
  c.backend_connecting = false;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(c.server.write_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) return 0;
  std::size_t count = 0;
  report_backend("Connect Error: connecting to", backend_address(c.backend_try, &count), std::strerror(error));
  close_endpoint(c.server);
  // The name's next address, if it has one: nothing went to the backend yet.
  if (c.backend_try + 1u < count && connect_from(c, c.backend_try + 1u) >= 0) {
    if (!c.backend_connecting) return 0;
    return 1;
  }
  answer_backend_unreachable(c);
  return -1;
}

void settle_upgrade(Connection& c) {
  RequestChannel& request = c.request;
  if (!request.upgrade_waiting) return;
  if (answer_switched(c.answer.scanner)) {
    c.tunnel = true;
  } else if (!answers_complete(c.answer.scanner)) {
    return;
  }
  request.upgrade_waiting = false;
  handle_request(c);
}

void forward_to_backend(Connection& c) {
  RequestChannel& request = c.request;
  // Each round sends what is cleared, then looks at the next request once
  // its predecessor is out; the bound keeps one client from holding the loop.
  for (int round = 0; round < 64; ++round) {
    if (c.server.write_fd < 0 || c.backend_connecting || c.phase != Phase::open) return;
    if (request.head_pending) {
      trace("head send\n");
      send_head(c);
      if (request.head_pending) return;
    }
    // A held body follows its head.
    if (request.hold && request.hold->stage == HoldStage::passing && !send_held(c)) return;
    if (request.sent < request.scan) {
      const long r = push(request, c.server, request.scan);
      if (r > 0) request.bytes_to_backend += static_cast<uint64_t>(r);
      if (request.fill == 0) request.scan = request.head_start = 0;
      if (r == kFailed) {
        close_endpoint(c.server);
        c.backend_done = true;
        return;
      }
      if (r <= 0 || request.sent < request.scan) return;
    }
    const uint32_t requests = request.request_count;
    const int32_t scan = request.scan;
    handle_request(c);
    if (request.request_count == requests && request.scan == scan) return;
  }
}

}  // namespace bastivo
