// The chunked body of a request, and the header lines that may follow it.
//
// A trailer section is header lines after the last chunk, and a backend may
// merge them into the head. So they are measured like head lines: chunk
// data is cleared for the backend as it arrives, but the trailer section is
// held at scan until its empty line is in the buffer, then checked whole,
// and only then cleared. It must fit the buffer, as a head must.
#include <arpa/inet.h>

#include <mutex>
#include <shared_mutex>

#include "checks/request_checks.h"
#include "config/site_config.h"
#include "engine/engine_internal.h"
#include "engine/chunk_scanner.h"
#include "engine/head_framing.h"
#include "engine/head_parser.h"

namespace bastivo {

namespace {

// Checks a complete trailer section. Returns true when it may pass; false
// after refusing the request.
bool check_trailers(Connection& c, const char* section, std::size_t length) {
  HeaderLines limited;
  if (read_trailer_section(section, length, limited) != 0) {
    apply_verdict(c, bad_request("BAD_REQUEST:FRAMING"), Judged::body);
    return false;
  }
  if (limited.authorization_lines > 1) {
    apply_verdict(c, bad_request("BAD_REQUEST:AUTHORIZATION"), Judged::body);
    return false;
  }
  if (limited.authorization.empty() && limited.cookie.empty() && limited.user_agent.empty() &&
      limited.referer.empty()) {
    return true;
  }
  RequestFacts facts;
  put_limited_headers(limited, facts);
  facts.client_ip = c.client_ip;
  Verdict verdict;
  {
    SiteConfig& config = site_config();
    std::shared_lock lock(config.mutex);
    // The trusted client's requests pass unchecked; so do their trailers.
    if (facts.client_ip == config.trust_ip || check_buffer(facts, config, verdict) == 0) return true;
  }
  apply_detection_only(verdict);
  return apply_verdict(c, verdict, Judged::body);
}

}  // namespace

bool examine_chunked_body(Connection& c) {
  RequestChannel& request = c.request;
  bool done = false;
  if (!chunk_trailers_begun(request.body.chunks)) {
    const long used = chunk_scan(request.body.chunks, request.buf + request.scan,
                                 static_cast<size_t>(request.fill - request.scan), done);
    if (used < 0) {
      apply_verdict(c, bad_request("BAD_REQUEST:FRAMING"), Judged::body);
      return false;
    }
    if (!inspect_passing(c, request.buf + request.scan, static_cast<std::size_t>(used),
                         chunk_trailers_begun(request.body.chunks))) {
      return false;
    }
    request.scan += static_cast<int32_t>(used);
    if (!chunk_trailers_begun(request.body.chunks)) return false;
  }

  const int32_t from = request.scan + request.body.trailer_held;
  if (request.fill > from) {
    const long used =
        chunk_scan(request.body.chunks, request.buf + from, static_cast<size_t>(request.fill - from), done);
    if (used < 0) {
      apply_verdict(c, bad_request("BAD_REQUEST:FRAMING"), Judged::body);
      return false;
    }
    request.body.trailer_held += static_cast<int32_t>(used);
  }
  if (!done) {
    if (request.fill == kBufferSize) {
      if (request.scan == 0) {
        // The buffer holds nothing but the trailer section, and not all of it.
        apply_verdict(c, bad_request("BAD_REQUEST:TRAILER_TOO_LARGE"), Judged::body);
        return false;
      }
      // Room for the rest, once what comes before has gone out.
      if (request.sent == request.scan) compact(request);
    }
    return false;
  }

  const std::size_t length = static_cast<std::size_t>(request.body.trailer_held);
  request.body.trailer_held = 0;
  if (!check_trailers(c, request.buf + request.scan, length)) return false;
  request.scan += static_cast<int32_t>(length);
  request.body.kind = BodyKind::none;
  held_body_passed(c);
  return true;
}

}  // namespace bastivo
