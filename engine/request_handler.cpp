// From client bytes to checked, forwarded requests.
//
// A head is parsed only when everything before it in the request channel
// (connection.h) has gone out, so it always starts at the first byte of the
// buffer; its body is then followed by Content-Length or by the chunked
// coding, so that the next head is found exactly where it begins and is
// checked like the first. Nothing reaches the backend that was not cleared.
#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "checks/request_checks.h"
#include "config/listen_plan.h"
#include "config/site_config.h"
#include "engine/basic_auth.h"
#include "engine/chunk_scanner.h"
#include "engine/engine_internal.h"
#include "engine/head_framing.h"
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
  if (request.hold && request.hold->stage != HoldStage::passing) {
    if (!hold_body(c)) return false;
    // Held whole: the head and the body go on together.
    if (request.body.kind == BodyKind::none) return true;
  }
  const int32_t available = request.fill - request.scan;
  if (available <= 0) return false;
  if (request.body.kind == BodyKind::length) {
    const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(available), request.body.left);
    if (!inspect_passing(c, request.buf + request.scan, static_cast<std::size_t>(take), take == request.body.left)) {
      return false;
    }
    request.scan += static_cast<int32_t>(take);
    request.body.left -= take;
    if (request.body.left != 0) return false;
    request.body.kind = BodyKind::none;
    return true;
  }
  return examine_chunked_body(c);
}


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

// The verdict on the head of n bytes at the start of the request channel
// (n < 0: the buffer is full and holds no complete head) and, for a head
// that may go on, its framing. Checks in the order a refusal is reported:
// the framing, the target, authentication, the path, then the request
// checks.
Verdict admit_head(Connection& c, int n, Framing& framing, BodyPlan& plan) {
  const ParsedHead& head = c.request.head;
  // The buffer is full and holds no complete head: it never will.
  if (n < 0) return bad_request("BAD_REQUEST:HEAD_TOO_LARGE");
  if (frame_head(c.request.buf, head, framing) != 0) return bad_request("BAD_REQUEST:FRAMING");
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
  const HeaderLines& lines = head.lines;
  // Two parties could each take a different one for the credentials.
  if (lines.authorization_lines > 1) return bad_request("BAD_REQUEST:AUTHORIZATION");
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
  put_limited_headers(lines, facts);
  facts.client_ip = c.client_ip;
  facts.headers = head.headers;
  facts.header_count = static_cast<std::size_t>(std::min(head.header_count, kHeadersStored));
  if (head.header_count > kHeadersStored) {
    // The lines the parser kept no slot for are read where they stand,
    // from the line after the last kept one to the head's end.
    const HeaderField& last = head.headers[kHeadersStored - 1];
    const char* after = last.value.data() + last.value.size();
    const char* end = c.request.buf + head.head_length;
    const void* lf = std::memchr(after, '\n', static_cast<size_t>(end - after));
    if (lf != nullptr) facts.more_headers = Span(static_cast<const char*>(lf) + 1, end - static_cast<const char*>(lf) - 1);
  }
  Verdict verdict;
  {
    SiteConfig& config = site_config();
    std::shared_lock lock(config.mutex);
    if (check_request(facts, config, engine_now(), verdict) == 0) {
      const Verdict body = plan_body(facts, head, framing, config, plan);
      if (body.kind != VerdictKind::passed) return body;
    }
  }
  apply_detection_only(verdict);
  return verdict;
}

// The longest Location the engine's answer of kErrorResponseSize bytes
// carries beside its status line and text.
constexpr std::size_t kLocationMax = kErrorResponseSize - 96;

// The target as the Location of a redirect may carry it: a path of
// printable ASCII without blanks; anything else goes to the site's root
// instead.
Span redirect_target(Span target) {
  if (target.empty() || target.front() != '/') return "/";
  for (const char ch : target) {
    if (ch <= ' ' || ch > '~') return "/";
  }
  return target;
}

// A plain request on a site that serves HTTPS: a 308 to the same target
// over HTTPS, at the host the configuration names (the Host header is the
// client's to choose, and a redirect built from it would send the client
// wherever the request said). Logged in the access log with its status.
void redirect_to_https(Connection& c) {
  RequestChannel& request = c.request;
  request.head_pending = 1;
  request.head_out = 0;
  request.leading_line_skipped = false;
  ++request.request_count;
  LogEntry entry = log_entry(c, Judged::head);
  std::string location;
  {
    SiteConfig& config = site_config();
    std::shared_lock lock(config.mutex);
    const std::string host = https_host(config.site_url);
    if (!host.empty()) {
      location = https_location(host, config.tls_port, redirect_target(request.head.target));
      // Too long to answer whole: the site's root rather than a cut path.
      if (location.size() > kLocationMax) location = https_location(host, config.tls_port, "/");
    }
    entry.status = location.empty() ? 500 : 308;
    if (!access_log_hold(c, entry)) access_log_write(entry);
  }
  if (location.empty()) {
    // The configuration test refuses such a site; a start cannot get here.
    send_error(c, 500, "Internal Server Error", "", "No HTTPS address configured");
    access_log_give_up(c, 500, sizeof "500 No HTTPS address configured" - 1);
    return;
  }
  const std::string header = "Location: " + location;
  send_error(c, 308, "Permanent Redirect", header.c_str(), "Permanent Redirect");
  access_log_give_up(c, 308, sizeof "308 Permanent Redirect" - 1);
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

    // Before the empty line is skipped: a version 2 PROXY header starts
    // with two of them.
    if (!c.screened && request.request_count == 0 && !proxy_screen_plain(c)) return;
    if (!skip_leading_empty_line(request)) return;
    const int n = parse_head(request.buf, static_cast<size_t>(request.fill), request.head);
    if (n < 0 && request.fill < kBufferSize) return;
    if (c.forwarder && n > 0) {
      take_forwarded_client(c);
      // Counted under the client its first request names.
      if (request.request_count == 0 && !count_client(c)) return;
    }
    if (c.redirect_https && n > 0) {
      redirect_to_https(c);
      return;
    }
    Framing framing;
    BodyPlan plan;
    const Verdict verdict = admit_head(c, n, framing, plan);
    // Parsed again once the password's verdict is in, as if it had just
    // arrived.
    if (verdict.kind == VerdictKind::pending) return;
    request.head_start = 0;
    request.head_pending = 1;
    request.head_out = 0;
    request.leading_line_skipped = false;
    ++request.request_count;
    // A head whose body is held is accepted once the body has passed.
    if (!apply_verdict(c, verdict, plan.inspect ? Judged::held_head : Judged::head)) return;

    request.scan = n;
    request.upgrade_request = framing.upgrade == UpgradeKind::websocket;
    request.body = BodyScan{.kind = framing.kind, .left = framing.length, .chunks = {.pause_at_trailers = true}};
    if (request.body.kind == BodyKind::length && request.body.left == 0) request.body.kind = BodyKind::none;
    request.hold.reset();
    if (plan.inspect && request.body.kind != BodyKind::none) {
      // Nothing of the request goes until its body has been read.
      begin_body_hold(c, plan);
      request.head_pending = 0;
    }

    // A held body's backend is reached once the body has passed.
    if (!request.hold && c.server.read_fd < 0 && c.server.write_fd < 0 && !c.backend_connecting &&
        connect_backend(c) < 0) {
      // The request was logged as accepted; the client learns that the
      // backend could not be reached.
      answer_backend_unreachable(c);
      return;
    }
  }
}

}  // namespace bastivo
