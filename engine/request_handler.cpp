// From client bytes to checked, forwarded requests.
//
// The client buffer holds, in order: bytes already forwarded [0, sent),
// bytes cleared for forwarding [sent, scan) (a checked head and the body
// bytes that belong to it), and bytes not yet examined [scan, fill). A head
// is parsed only when everything before it has gone out, so it always starts
// at the first byte of the buffer; its body is then followed by Content-Length
// or by the chunked coding, so that the next head is found exactly where it
// begins and is checked like the first. Nothing reaches the backend that was
// not cleared.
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

#include "base/ipv4.h"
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

void mark_detected(SiteConfig& config) {
  char reason[sizeof config.deny_reason];
  std::memcpy(reason, config.deny_reason, sizeof reason);
  set_deny_reason(config, "DETECT:%s", reason);
}

void compact(Connection& c) {
  Endpoint& client = c.client;
  const int32_t rest = client.fill - c.scan;
  std::memmove(client.buf, client.buf + c.scan, static_cast<size_t>(rest));
  client.fill = rest;
  client.sent = 0;
  c.scan = 0;
  c.head_start = 0;
}

namespace {

// Clears the body bytes that have arrived. Returns true once the body is
// complete, false while more is expected (or after refusing a malformed
// chunked body).
bool examine_body(Connection& c) {
  Endpoint& client = c.client;
  const int32_t available = client.fill - c.scan;
  if (available <= 0) return false;
  if (c.body.kind == BodyKind::length) {
    const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(available), c.body_left);
    c.scan += static_cast<int32_t>(take);
    c.body_left -= take;
    if (c.body_left != 0) return false;
    c.body.kind = BodyKind::none;
    return true;
  }
  return examine_chunked_body(c);
}

IpAddress client_ip(const Connection& c) { return ip_from_sockaddr(reinterpret_cast<const sockaddr*>(&c.client_addr)); }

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
bool skip_leading_empty_line(Connection& c) {
  Endpoint& client = c.client;
  if (c.leading_line_skipped || client.fill == 0) return true;
  int32_t skip = 0;
  if (client.buf[0] == '\n') {
    skip = 1;
  } else if (client.buf[0] == '\r') {
    if (client.fill < 2) return false;
    if (client.buf[1] == '\n') skip = 2;
  }
  if (skip == 0) return true;
  std::memmove(client.buf, client.buf + skip, static_cast<size_t>(client.fill - skip));
  client.fill -= skip;
  c.leading_line_skipped = true;
  return client.fill > 0;
}

// Ends the X-Forwarded-For line, and the head after it, as the head's
// request line ends. The framing lets no head mix CR LF and bare LF lines;
// the added line must not mix them either.
void end_forwarded_line(Connection& c, const char* head, int32_t n) {
  const char* lf = static_cast<const char*>(std::memchr(head, '\n', static_cast<size_t>(n)));
  const bool crlf = lf != nullptr && lf > head && lf[-1] == '\r';
  const size_t line = std::strcspn(c.forwarded, "\r\n");
  const char* end = crlf ? "\r\n\r\n" : "\n\n";
  std::memcpy(c.forwarded + line, end, std::strlen(end) + 1);
  c.forwarded_length = static_cast<uint8_t>(line + std::strlen(end));
}

}  // namespace

void refuse_request(Connection& c, int code, const char* reason, const char* body, const char* log_reason) {
  {
    SiteConfig& config = site_config();
    std::lock_guard lock(config.mutex);
    set_deny_reason(config, "%s", log_reason);
    count_refused(c, config.deny_reason);
    attack_log_write(c, code);
  }
  send_error(c, code, reason, "", "%s", body);
}

void refuse_bad_request(Connection& c, const char* log_reason, const char* body) {
  refuse_request(c, 400, "Bad Request", body, log_reason);
}

void handle_request(Connection& c) {
  Endpoint& client = c.client;
  SiteConfig& config = site_config();
  for (;;) {
    if (c.phase != Phase::open || c.auth_waiting) return;
    if (c.backend_done) {
      // The backend is gone: nothing the client sends now can be served.
      client.fill = client.sent = 0;
      c.scan = c.head_start = 0;
      return;
    }
    if (c.tunnel) {
      // The protocols were switched: whatever the client sends goes to the
      // backend as it is.
      c.scan = client.fill;
      return;
    }
    if (c.body.kind != BodyKind::none && !examine_body(c)) return;
    // A WebSocket handshake went out: the client's next bytes are frames if
    // the backend switches and a request if it does not, so they wait.
    if (c.upgrade_waiting) return;
    if (c.head_pending || c.scan >= client.fill || client.sent != c.scan) return;
    if (c.scan > 0) compact(c);

    // Values of an earlier request must not stand in for headers this one
    // lacks.
    c.authorization = c.cookie = c.user_agent = c.referer = Span();
    if (!skip_leading_empty_line(c)) return;
    const int n = parse_head(client.buf, static_cast<size_t>(client.fill), c.head, header_callback, &c);
    if (n < 0 && client.fill < kBufferSize) return;
    c.head_start = 0;
    c.head_pending = 1;
    c.head_out = 0;
    c.leading_line_skipped = false;
    ++c.request_count;
    if (n < 0) {
      // The buffer is full and holds no complete head: it never will.
      refuse_bad_request(c, "BAD_REQUEST:HEAD_TOO_LARGE");
      return;
    }

    Framing framing;
    if (frame_head(client.buf, static_cast<size_t>(n), framing) != 0) {
      refuse_bad_request(c, "BAD_REQUEST:FRAMING");
      return;
    }
    // A version with blanks or quotes, or none at all, is what peers read
    // differently (and what forged log fields).
    if (!version_is_valid(c.head.version)) {
      refuse_bad_request(c, "BAD_REQUEST:VERSION");
      return;
    }
    if (framing.kind == BodyKind::chunked && before_http11(c.head.version)) {
      refuse_bad_request(c, "BAD_REQUEST:FRAMING");
      return;
    }
    // A backend that reads no body on GET (as many do) takes the body for
    // the next request, which nothing here has checked.
    const bool get_or_head = c.head.method == "GET" || c.head.method == "HEAD";
    if (get_or_head && has_body(framing) && !engine_settings().get_body_allowed) {
      refuse_bad_request(c, "BAD_REQUEST:FRAMING");
      return;
    }
    // Only a WebSocket handshake may switch protocols: after any other
    // upgrade (h2c above all) the backend would read requests that no
    // check ever sees.
    if (framing.upgrade == UpgradeKind::other ||
        (framing.upgrade == UpgradeKind::websocket && (c.head.method != "GET" || before_http11(c.head.version)))) {
      refuse_bad_request(c, "BAD_REQUEST:UPGRADE");
      return;
    }
    LimitedHeaders limited;
    measure_limited_headers(client.buf, static_cast<size_t>(n), limited);
    if (limited.authorization_lines > 1) {
      // Two parties could each take a different one for the credentials.
      refuse_bad_request(c, "BAD_REQUEST:AUTHORIZATION");
      return;
    }
    // Also when it stands beyond the lines the parser keeps.
    c.authorization = limited.authorization;
    UrlParts parts;
    if (split_target(c.head.target, parts) <= 0) {
      refuse_bad_request(c, "BAD_REQUEST:TARGET");
      return;
    }
    const int authorized = check_basic_auth(c, parts.path);
    if (authorized == 2) {
      // Parsed again when the verdict is in, as if it had just arrived.
      c.head_pending = 0;
      --c.request_count;
      return;
    }
    if (authorized == 0) {
      // A challenge to a request without credentials is how every browser
      // starts; only credentials that were sent and failed are an event.
      if (!c.authorization.empty()) {
        std::lock_guard lock(config.mutex);
        set_deny_reason(config, "%s", "AUTH_FAILED");
        count_refused(c, config.deny_reason);
        attack_log_write(c, 401);
      }
      return;
    }
    Span path = parts.path;
    if (path.empty() || path.front() != '/') {
      refuse_bad_request(c, "BAD_FILENAME", "Bad Filename");
      return;
    }
    const size_t question = path.find('?');
    if (question != Span::npos) {
      c.query = path.substr(question + 1);
      c.path = path.substr(0, question);
    } else {
      c.query = Span();
      c.path = path;
    }

    RequestFacts facts;
    facts.method = c.head.method;
    facts.target = c.head.target;
    facts.query = c.query;
    // The limits apply to every occurrence: each of these is the longest.
    facts.cookie = limited.cookie;
    facts.user_agent = limited.user_agent;
    facts.authorization = limited.authorization;
    facts.referer = limited.referer;
    facts.client_ip = client_ip(c);
    {
      std::lock_guard lock(config.mutex);
      int dos_flag = 0;
      const bool refused = check_request(facts, config, engine_now(), dos_flag, &c.refusing_rule) != 0;
      if (refused && dos_flag == 0 && engine_settings().detect_only) {
        // Only reported: the rule checks' verdict goes to the attack log
        // and the request on to the access log and the backend. DoS
        // protection, like framing and authentication before it, still acts.
        mark_detected(config);
        count_add(loop_counters().detected);
        attack_log_write(c, 200);
      } else if (refused) {
        count_refused(c, config.deny_reason);
        const bool too_many = dos_flag == 1 && config.dos_status == kDosAnswer429;
        attack_log_write(c, dos_flag == 0 ? 403 : too_many ? 429 : 600);
        if (too_many) {
          // The standard answer: the client may ask again once its damp
          // period is over.
          char retry_after[40];
          const int damp = config.dos_table ? config.dos_table->damp : 0;
          std::snprintf(retry_after, sizeof retry_after, "Retry-After: %d", damp > 0 ? damp : 1);
          send_error(c, 429, "Too Many Requests", retry_after, "Too Many Requests");
        } else if (dos_flag == 1) {
          send_error(c, 600, "Forbidden", "", "DOS Protect");
        } else {
          send_error(c, 403, "Forbidden", "", "Permission Denied");
        }
        c.refusing_rule = nullptr;
        return;
      }
      // The rule is the configuration's, and the lock ends here.
      c.refusing_rule = nullptr;
      count_add(loop_counters().accepted);
      if (!access_log_hold(c)) access_log_write(c, 200);
    }

    c.scan = n;
    c.upgrade_request = framing.upgrade == UpgradeKind::websocket;
    c.body = framing;
    c.body_left = framing.length;
    c.chunks = ChunkScanner{.pause_at_trailers = true};
    if (c.body.kind == BodyKind::length && c.body_left == 0) c.body.kind = BodyKind::none;

    if (c.server.read_fd < 0 && c.server.write_fd < 0 && !c.backend_connecting && connect_backend(c) < 0) {
      // The request was logged as accepted; the client learns that the
      // backend could not be reached.
      answer_backend_unreachable(c);
      return;
    }
  }
}

void send_head(Connection& c) {
  Endpoint& client = c.client;
  const int32_t n = c.head.head_length;
  if (n <= 0) {
    c.head_pending = 0;
    return;
  }
  const char* head = client.buf + c.head_start;
  if (c.head_out == 0) end_forwarded_line(c, head, n);
  // The head is sent without the blank line that ends it, then the
  // X-Forwarded-For line and a new blank line. A head that ended on a line
  // without a colon has no blank line: that line is kept whole.
  int32_t keep = n;
  if (n >= 2 && head[n - 2] == '\n') {
    keep = n - 1;
  } else if (n >= 3 && head[n - 2] == '\r' && head[n - 3] == '\n') {
    keep = n - 2;
  }
  const int32_t total = keep + c.forwarded_length;
  const int32_t done = c.head_out;

  iovec parts[3];
  int count = 0;
  if (done < keep) parts[count++] = {const_cast<char*>(head) + done, static_cast<size_t>(keep - done)};
  const int32_t line_done = std::max(0, done - keep);
  parts[count++] = {c.forwarded + line_done, static_cast<size_t>(c.forwarded_length - line_done)};
  // Body bytes already cleared go out in the same call.
  const int32_t body_from = c.head_start + n;
  if (c.scan > body_from) parts[count++] = {client.buf + body_from, static_cast<size_t>(c.scan - body_from)};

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
  c.bytes_to_backend += static_cast<uint64_t>(written);
  const int32_t head_part = std::min<int32_t>(static_cast<int32_t>(written), total - done);
  c.head_out += head_part;
  if (c.head_out < total) return;
  c.head_pending = 0;
  ++c.heads_sent;
  answer_expect(c.answers, c.head.method == "HEAD", c.upgrade_request);
  c.upgrade_waiting = c.upgrade_request;
  c.upgrade_request = false;
  // With requests pipelined, the wait is the oldest one's.
  if (!c.awaiting_answer) c.answer_wait_since = steady_us();
  c.awaiting_answer = true;
  client.sent = body_from + (static_cast<int32_t>(written) - head_part);
  if (client.sent == client.fill) {
    client.sent = client.fill = 0;
    c.scan = c.head_start = 0;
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
  count_add(loop_counters().backend_unreachable);
  c.backend_done = true;
  send_error(c, 502, "Bad Gateway", "", "Bad Gateway");
  access_log_give_up(c, 502, sizeof "502 Bad Gateway" - 1);
}

void answer_backend_timeout(Connection& c) {
  const sockaddr_in addr = backend_address();
  char why[64];
  std::snprintf(why, sizeof why, "no answer within %d s", get_ttl());
  report_backend(c.backend_connecting ? "Connect Error: connecting to" : "Timeout: waiting for", addr, why);
  count_add(loop_counters().backend_timeouts);
  c.backend_done = true;
  c.awaiting_answer = false;
  // A request refused behind the one the backend left unanswered still gets
  // its refusal, after the 504.
  const bool refusal_behind = c.phase == Phase::draining;
  char refusal[sizeof c.refusal];
  const int16_t refusal_length = c.refusal_length;
  if (refusal_behind) std::memcpy(refusal, c.refusal, static_cast<size_t>(refusal_length));
  c.phase = Phase::open;
  send_error(c, 504, "Gateway Timeout", "", "Gateway Timeout");
  access_log_give_up(c, 504, sizeof "504 Gateway Timeout" - 1);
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
  if (!c.upgrade_waiting) return;
  if (answer_switched(c.answers)) {
    c.tunnel = true;
  } else if (!answers_complete(c.answers)) {
    return;
  }
  c.upgrade_waiting = false;
  handle_request(c);
}

void forward_to_backend(Connection& c) {
  Endpoint& client = c.client;
  // Each round sends what is cleared, then looks at the next request once
  // its predecessor is out; the bound keeps one client from holding the loop.
  for (int round = 0; round < 64; ++round) {
    if (c.server.write_fd < 0 || c.backend_connecting || c.phase != Phase::open) return;
    if (c.head_pending) {
      trace("head send\n");
      send_head(c);
      if (c.head_pending) return;
    }
    if (client.sent < c.scan) {
      const long r = push(client, c.server, c.scan);
      if (r > 0) c.bytes_to_backend += static_cast<uint64_t>(r);
      if (client.fill == 0) c.scan = c.head_start = 0;
      if (r == kFailed) {
        close_endpoint(c.server);
        c.backend_done = true;
        return;
      }
      if (r <= 0 || client.sent < c.scan) return;
    }
    const uint32_t requests = c.request_count;
    const int32_t scan = c.scan;
    handle_request(c);
    if (c.request_count == requests && c.scan == scan) return;
  }
}

}  // namespace bastivo
