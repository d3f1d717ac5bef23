// From client bytes to checked, forwarded requests.
//
// A head is parsed only when everything before it in the request channel
// (connection.h) has gone out, so it always starts at the first byte of the
// buffer; its body is then followed by Content-Length or by the chunked
// coding, so that the next head is found exactly where it begins and is
// checked like the first. Nothing reaches the backend that was not cleared.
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

#include "base/trace.h"
#include "checks/request_checks.h"
#include "config/site_config.h"
#include "engine/basic_auth.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/framing.h"
#include "engine/head_parser.h"
#include "engine/log_message.h"
#include "engine/request_logs.h"
#include "engine/split_target.h"

namespace bastivo {

void compact(RequestChannel& request) {
  const int32_t rest = request.fill - request.scan;
  std::memmove(request.buf, request.buf + request.scan, static_cast<size_t>(rest));
  request.fill = rest;
  request.sent = 0;
  request.scan = 0;
  request.head_start = 0;
}

namespace {

// Clears the body bytes that have arrived. Returns true once the body is
// complete, false while more is expected (or after refusing a malformed
// chunked body).
bool examine_body(Connection& c) {
  RequestChannel& request = c.request;
  const int32_t available = request.fill - request.scan;
  if (available <= 0) return false;
  if (request.body.kind == BodyKind::length) {
    const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(available), request.body.left);
    request.scan += static_cast<int32_t>(take);
    request.body.left -= take;
    if (request.body.left != 0) return false;
    request.body.kind = BodyKind::none;
    return true;
  }
  return examine_chunked_body(c);
}

uint32_t client_ip(const Connection& c) { return ntohl(c.client_addr.sin_addr.s_addr); }

// Whether version names HTTP/1.0 or older, which knows no transfer codings.
bool before_http11(Span version) { return version[5] == '0' || (version[5] == '1' && version[7] == '0'); }

// Whether the request carries a body: any transfer coding (the framing lets
// only chunked ones through), or a Content-Length above 0.
bool has_body(const Framing& framing) {
  return framing.kind == BodyKind::chunked || (framing.kind == BodyKind::length && framing.length > 0);
}

// Drops one empty line in front of a request line, as HTTP asks of a server
// (clients may send one after a body). Returns false while it may still be
// the start of one.
bool skip_leading_empty_line(RequestChannel& request) {
  if (request.leading_line_skipped || request.fill == 0) return true;
  int32_t skip = 0;
  if (request.buf[0] == '\n') {
    skip = 1;
  } else if (request.buf[0] == '\r') {
    if (request.fill < 2) return false;
    if (request.buf[1] == '\n') skip = 2;
  }
  if (skip == 0) return true;
  std::memmove(request.buf, request.buf + skip, static_cast<size_t>(request.fill - skip));
  request.fill -= skip;
  request.leading_line_skipped = true;
  return request.fill > 0;
}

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

namespace {

// The verdict on the head of n bytes at the start of the request channel
// (n < 0: the buffer is full and holds no complete head) and, for a head
// that may go on, its framing. Checks in the order a refusal is reported:
// the framing, the target, authentication, the path, then the request
// checks.
Verdict admit_head(Connection& c, int n, Framing& framing) {
  const ParsedHead& head = c.request.head;
  // The buffer is full and holds no complete head: it never will.
  if (n < 0) return bad_request("BAD_REQUEST:HEAD_TOO_LARGE");
  if (frame_head(c.request.buf, static_cast<size_t>(n), framing) != 0) return bad_request("BAD_REQUEST:FRAMING");
  // A version with blanks or quotes, or none at all, is what peers read
  // differently (and what forged log fields).
  if (!version_is_valid(head.version)) return bad_request("BAD_REQUEST:VERSION");
  if (framing.kind == BodyKind::chunked && before_http11(head.version)) return bad_request("BAD_REQUEST:FRAMING");
  // A backend that reads no body on GET (as many do) takes the body for
  // the next request, which nothing here has checked.
  const bool get_or_head = head.method == "GET" || head.method == "HEAD";
  if (get_or_head && has_body(framing) && !engine_settings().get_body_allowed) {
    return bad_request("BAD_REQUEST:FRAMING");
  }
  // Only a WebSocket handshake may switch protocols: after any other
  // upgrade (h2c above all) the backend would read requests that no
  // check ever sees.
  if (framing.upgrade == UpgradeKind::other ||
      (framing.upgrade == UpgradeKind::websocket && (head.method != "GET" || before_http11(head.version)))) {
    return bad_request("BAD_REQUEST:UPGRADE");
  }
  LimitedHeaders limited;
  measure_limited_headers(c.request.buf, static_cast<size_t>(n), limited);
  // Two parties could each take a different one for the credentials.
  if (limited.authorization_lines > 1) return bad_request("BAD_REQUEST:AUTHORIZATION");
  // Also when it stands beyond the lines the parser keeps.
  c.authorization = limited.authorization;
  UrlParts parts;
  if (split_target(head.target, parts) <= 0) return bad_request("BAD_REQUEST:TARGET");
  const Verdict authorized = check_basic_auth(c, parts.path);
  if (authorized.kind != VerdictKind::passed) return authorized;
  const Span path = parts.path;
  if (path.empty() || path.front() != '/') return bad_request("BAD_FILENAME", "Bad Filename");

  RequestFacts facts;
  facts.method = head.method;
  facts.target = head.target;
  const size_t question = path.find('?');
  if (question != Span::npos) facts.query = path.substr(question + 1);
  // The limits apply to every occurrence: each of these is the longest.
  facts.cookie = limited.cookie;
  facts.user_agent = limited.user_agent;
  facts.authorization = limited.authorization;
  facts.referer = limited.referer;
  facts.client_ip = client_ip(c);
  Verdict verdict;
  {
    SiteConfig& config = site_config();
    std::lock_guard lock(config.mutex);
    check_request(facts, config, engine_now(), verdict);
  }
  apply_detection_only(verdict);
  return verdict;
}

}  // namespace

void handle_request(Connection& c) {
  RequestChannel& request = c.request;
  for (;;) {
    if (c.phase != Phase::open || c.password.waiting) return;
    if (c.backend_done) {
      // The backend is gone: nothing the client sends now can be served.
      request.fill = request.sent = 0;
      request.scan = request.head_start = 0;
      return;
    }
    if (c.tunnel) {
      // The protocols were switched: whatever the client sends goes to the
      // backend as it is.
      request.scan = request.fill;
      return;
    }
    if (request.body.kind != BodyKind::none && !examine_body(c)) return;
    // A WebSocket handshake went out: the client's next bytes are frames if
    // the backend switches and a request if it does not, so they wait.
    if (request.upgrade_waiting) return;
    if (request.head_pending || request.scan >= request.fill || request.sent != request.scan) return;
    if (request.scan > 0) compact(request);

    // Values of an earlier request must not stand in for headers this one
    // lacks.
    c.authorization = c.cookie = c.user_agent = c.referer = Span();
    if (!skip_leading_empty_line(request)) return;
    const int n = parse_head(request.buf, static_cast<size_t>(request.fill), request.head, header_callback, &c);
    if (n < 0 && request.fill < kBufferSize) return;
    Framing framing;
    const Verdict verdict = admit_head(c, n, framing);
    // Parsed again once the password's verdict is in, as if it had just
    // arrived.
    if (verdict.kind == VerdictKind::pending) return;
    request.head_start = 0;
    request.head_pending = 1;
    request.head_out = 0;
    request.leading_line_skipped = false;
    ++request.request_count;
    if (!apply_verdict(c, verdict, Judged::head)) return;

    request.scan = n;
    request.upgrade_request = framing.upgrade == UpgradeKind::websocket;
    request.body = BodyScan{.kind = framing.kind, .left = framing.length, .chunks = {.pause_at_trailers = true}};
    if (request.body.kind == BodyKind::length && request.body.left == 0) request.body.kind = BodyKind::none;

    if (c.server.read_fd < 0 && c.server.write_fd < 0 && !c.backend_connecting && connect_backend(c) < 0) {
      // The request was logged as accepted; the client learns that the
      // backend could not be reached.
      answer_backend_unreachable(c);
      return;
    }
  }
}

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
  // Body bytes already cleared go out in the same call.
  const int32_t body_from = request.head_start + n;
  if (request.scan > body_from) {
    parts[count++] = {request.buf + body_from, static_cast<size_t>(request.scan - body_from)};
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
  c.answer.awaiting = true;
  request.sent = body_from + (static_cast<int32_t>(written) - head_part);
  if (request.sent == request.fill) {
    request.sent = request.fill = 0;
    request.scan = request.head_start = 0;
  }
}

namespace {

// The backend's address as the configuration holds it now.
sockaddr_in backend_address() {
  SiteConfig& config = site_config();
  std::lock_guard lock(config.mutex);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(config.site_ip);
  addr.sin_port = htons(config.site_port);
  return addr;
}

// Says on standard error what went wrong with the backend at addr.
void report_backend(const char* what, const sockaddr_in& addr, const char* why) {
  char ip[16];
  format_ipv4(ntohl(addr.sin_addr.s_addr), ip);
  log_message(1, "%s backend %s:%u: %s", what, ip, static_cast<unsigned>(ntohs(addr.sin_port)), why);
}

}  // namespace

void answer_backend_unreachable(Connection& c) {
  c.backend_done = true;
  send_error(c, 502, "Bad Gateway", "", "Bad Gateway");
}

void answer_backend_timeout(Connection& c) {
  const sockaddr_in addr = backend_address();
  char why[64];
  std::snprintf(why, sizeof why, "no answer within %d s", get_ttl());
  report_backend(c.backend_connecting ? "Connect Error: connecting to" : "Timeout: waiting for", addr, why);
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
  if (refusal_behind && c.phase == Phase::lingering && !append_for_client(c, refusal, refusal_length)) {
    log_message(1, "refusal of %d bytes does not fit behind the 504", refusal_length);
  }
}

int connect_backend(Connection& c) {
  const sockaddr_in addr = backend_address();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    report_backend("Socket Error: connecting to", addr, std::strerror(errno));
    return -1;
  }
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      report_backend("Connect Error: connecting to", addr, std::strerror(errno));
      close(fd);
      return -1;
    }
    // Under way; the loop waits for the socket to become writable and never
    // blocks on a slow or unreachable backend.
    c.backend_connecting = true;
  }
  c.server.read_fd = c.server.write_fd = fd;
  return fd;
}

int finish_connect(Connection& c) {
  c.backend_connecting = false;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(c.server.write_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  if (error == 0) return 0;
  report_backend("Connect Error: connecting to", backend_address(), std::strerror(error));
  close_endpoint(c.server);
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
