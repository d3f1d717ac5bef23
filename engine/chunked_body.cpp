// The chunked body of a request, and the header lines that may follow it.
//
// A trailer section is header lines after the last chunk, and a backend may
// merge them into the head. So they are measured like head lines: chunk
// data is cleared for the backend as it arrives, but the trailer section is
// held at scan until its empty line is in the buffer, then checked whole,
// and only then cleared. It must fit the buffer, as a head must.
#include <arpa/inet.h>

#include <mutex>

#include "checks/request_checks.h"
#include "config/site_config.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/framing.h"
#include "engine/head_parser.h"
#include "engine/request_logs.h"

namespace bastivo {

namespace {

// The head went out before its body was examined, and its bytes may hold
// body by now: a line about the body names no request.
void forget_head(Connection& c) { c.head = ParsedHead{}; }

// Writes the attack log line for a trailer section that a check refused
// while the engine only detects; the request still goes on.
void log_detected(Connection& c) {
  const ParsedHead head = c.head;
  forget_head(c);
  attack_log_write(c, 200);
  c.head = head;
}

// Checks a complete trailer section. Returns true when it may pass; false
// after refusing the request.
bool check_trailers(Connection& c, const char* section, std::size_t length) {
  if (check_trailer_section(section, length) != 0) {
    forget_head(c);
    refuse_bad_request(c, "BAD_REQUEST:FRAMING");
    return false;
  }
  LimitedHeaders limited;
  measure_limited_lines(section, length, limited);
  if (limited.authorization_lines > 1) {
    forget_head(c);
    refuse_bad_request(c, "BAD_REQUEST:AUTHORIZATION");
    return false;
  }
  if (limited.authorization.empty() && limited.cookie.empty() && limited.user_agent.empty() &&
      limited.referer.empty()) {
    return true;
  }
  RequestFacts facts;
  facts.cookie = limited.cookie;
  facts.user_agent = limited.user_agent;
  facts.authorization = limited.authorization;
  facts.referer = limited.referer;
  facts.client_ip = ip_from_sockaddr(reinterpret_cast<const sockaddr*>(&c.client_addr));
  SiteConfig& config = site_config();
  std::lock_guard lock(config.mutex);
  // The trusted client's requests pass unchecked; so do their trailers.
  if (facts.client_ip == config.trust_ip || check_buffer(facts, config) == 0) return true;
  if (engine_settings().detect_only) {
    mark_detected(config);
    count_add(loop_counters().detected);
    log_detected(c);
    return true;
  }
  count_refused(c, config.deny_reason);
  forget_head(c);
  attack_log_write(c, 403);
  send_error(c, 403, "Forbidden", "", "Permission Denied");
  return false;
}

}  // namespace

bool examine_chunked_body(Connection& c) {
  Endpoint& client = c.client;
  bool done = false;
  if (!chunk_trailers_begun(c.chunks)) {
    const long used = chunk_scan(c.chunks, client.buf + c.scan, static_cast<size_t>(client.fill - c.scan), done);
    if (used < 0) {
      forget_head(c);
      refuse_bad_request(c, "BAD_REQUEST:FRAMING");
      return false;
    }
    c.scan += static_cast<int32_t>(used);
    if (!chunk_trailers_begun(c.chunks)) return false;
  }

  const int32_t from = c.scan + c.trailer_held;
  if (client.fill > from) {
    const long used = chunk_scan(c.chunks, client.buf + from, static_cast<size_t>(client.fill - from), done);
    if (used < 0) {
      forget_head(c);
      refuse_bad_request(c, "BAD_REQUEST:FRAMING");
      return false;
    }
    c.trailer_held += static_cast<int32_t>(used);
  }
  if (!done) {
    if (client.fill == kBufferSize) {
      if (c.scan == 0) {
        // The buffer holds nothing but the trailer section, and not all of it.
        forget_head(c);
        refuse_bad_request(c, "BAD_REQUEST:TRAILER_TOO_LARGE");
        return false;
      }
      // Room for the rest, once what comes before has gone out.
      if (client.sent == c.scan) compact(c);
    }
    return false;
  }

  const std::size_t length = static_cast<std::size_t>(c.trailer_held);
  c.trailer_held = 0;
  if (!check_trailers(c, client.buf + c.scan, length)) return false;
  c.scan += static_cast<int32_t>(length);
  c.body.kind = BodyKind::none;
  return true;
}

}  // namespace bastivo
