// Holding a request body for inspection: read whole (up to the body limit)
// and parsed as the application will parse it before any of it goes to the
// backend, then forwarded as the client framed it; past the limit, refused
// or passed on as the site chooses; a multipart body's file contents, and
// the fields after them, inspected as they pass.
#include <arpa/inet.h>
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "base/ascii.h"
#include "checks/place_check.h"
#include "config/site_config.h"
#include "engine/body_budget.h"
#include "engine/engine_internal.h"
#include "engine/head_parser.h"
#include "engine/log_message.h"

namespace bastivo {

BodyHold::~BodyHold() {
  if (charged > 0) body_budget_give(address, charged);
}

namespace {

// The answer the engine gives a client that asked for 100-continue.
constexpr char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

// The types whose every byte the limit counts: one longer than the limit is
// known to go past it from its Content-Length alone. (A multipart body's
// file contents are not counted, and a raw body is read up to the limit
// only.)
bool wholly_counted(BodySyntax syntax) {
  return syntax == BodySyntax::form || syntax == BodySyntax::json || syntax == BodySyntax::xml;
}

Verdict too_large() {
  Verdict verdict;
  refuse(verdict, 413, "%s", "BAD_REQUEST:BODY_TOO_LARGE");
  return verdict;
}

// What a body holds at most of itself before it goes on: the limit, or a
// Content-Length body's length when less. A chunked body whose every data
// byte counts is held to twice the limit, so that its framing does not send
// it on before the parser has seen whether its data passes the limit.
std::size_t held_room(const BodyHold& hold) {
  uint64_t room = hold.limit;
  if (!hold.chunked) {
    if (hold.expected < room) room = hold.expected;
  } else if (wholly_counted(body_syntax_of(hold.content_type))) {
    room = 2 * hold.limit;
  }
  return static_cast<std::size_t>(room);
}

// Takes the body's memory from the budget and readies the parser. Returns
// false while the budget has no room.
bool start_holding(Connection& c) {
  RequestChannel& request = c.request;
  BodyHold& hold = *request.hold;
  const std::size_t room = held_room(hold);
  // The parser's scratch: room for the longest value and the names it
  // stands under.
  const std::size_t scratch = std::min<std::size_t>(room, hold.limit) + kScratchBeyondLimit;
  const int64_t cost = static_cast<int64_t>(room + scratch);
  if (!body_budget_take(hold.address, cost, hold.budget)) return false;
  hold.charged = cost;
  hold.scratch.reset(new char[scratch]);
  hold.held.reserve(room);
  body_parser_begin(hold.parser, hold.content_type, hold.limit, hold.scratch.get(), scratch);
  hold.check.config = &site_config();
  hold.check.detect_only = false;
  hold.stage = HoldStage::holding;
  // The client may send its body now. Said only where it cannot fall into
  // an answer the backend is still sending; a client that gets no 100 sends
  // its body after a short wait all the same.
  if (hold.expect_continue && !c.answer.awaiting && answers_complete(c.answer.scanner)) {
    (void)append_for_client(c, kContinue, sizeof kContinue - 1);
  }
  return true;
}

// Feeds the parser bytes of the body as the client sent them: a chunked
// body's framing is taken off first.
BodyStatus feed(BodyHold& hold, const char* data, std::size_t length) {
  const BodySink sink = body_check_sink(hold.check);
  if (!hold.chunked) return body_parser_feed(hold.parser, Span(data, length), sink);
  BodyStatus status = hold.parser.status;
  std::size_t i = 0;
  bool done = false;
  while (i < length && status == BodyStatus::reading && !done) {
    const uint64_t left = chunk_data_left(hold.dechunk);
    const std::size_t take = left > 0 ? static_cast<std::size_t>(std::min<uint64_t>(left, length - i)) : 1;
    if (left > 0) status = body_parser_feed(hold.parser, Span(data + i, take), sink);
    // The framing was found sound by the channel's own scanner already.
    if (chunk_scan(hold.dechunk, data + i, take, done) < 0) break;
    i += take;
  }
  return status;
}

// The refusal a parser's status calls for, or a passed verdict. A value a
// rule refused is 403 with its place; an ambiguous body 400; a body past
// the limit 413 unless the site passes it.
Verdict verdict_of(BodyHold& hold, BodyStatus status) {
  Verdict verdict;
  if (status == BodyStatus::stopped) {
    refuse_in_place(hold.check.verdict, verdict);
    apply_detection_only(verdict);
  } else if (status == BodyStatus::ambiguous) {
    verdict = bad_request("BAD_REQUEST:BODY");
  } else if (status == BodyStatus::over_limit && !hold.over_limit_pass) {
    verdict = too_large();
  }
  return verdict;
}

// What follows a status that ends the parser's reading. Returns false after
// a refusal (carried out), true when the body goes on: then inspect says
// whether the parser still reads.
bool settle(Connection& c, BodyHold& hold, BodyStatus status, Judged about) {
  if (status == BodyStatus::reading) return true;
  const Verdict verdict = verdict_of(hold, status);
  hold.inspect = false;
  if (status == BodyStatus::over_limit && hold.over_limit_pass) count_add(loop_counters().bodies_uninspected);
  if (verdict.kind == VerdictKind::passed) return true;
  if (verdict.kind == VerdictKind::detected) {
    // Logged with the request line the hold kept; the request is accepted
    // once the body goes on (the rest of it is read no more).
    apply_verdict(c, verdict, Judged::body);
    return true;
  }
  if (about == Judged::head) {
    // Nothing of the request went out: the refusal waits behind the answers
    // the backend still owes for the requests before it, as for a head.
    c.request.head_pending = 1;
    c.request.head_out = 0;
  } else if (c.server.write_fd >= 0 || c.server.read_fd >= 0) {
    // The head and part of the body went out: the backend must not take
    // the part for a whole request, so its connection is reset, not ended.
    const linger reset{1, 0};
    setsockopt(c.server.write_fd >= 0 ? c.server.write_fd : c.server.read_fd, SOL_SOCKET, SO_LINGER, &reset,
               sizeof reset);
    close_endpoint(c.server);
    c.backend_done = true;
  }
  apply_verdict(c, verdict, about);
  return false;
}

// The head and what was held go to the backend; the rest passes. Returns
// false when the backend cannot be reached (the client is told).
bool release(Connection& c) {
  RequestChannel& request = c.request;
  BodyHold& hold = *request.hold;
  hold.stage = HoldStage::passing;
  if (!hold.inspect) {
    // Nothing reads the rest: the parser's memory goes back at once.
    hold.scratch.reset();
  }
  request.scan = request.head.head_length;
  request.head_pending = 1;
  request.head_out = 0;
  // Nothing reads the rest: the body has passed. Else the request is
  // accepted once the fields still to come have (inspect_passing), a
  // chunked one once its trailer section has.
  if (!hold.inspect && !hold.chunked) accept_held_body(c);
  if (c.server.read_fd < 0 && c.server.write_fd < 0 && !c.backend_connecting && connect_backend(c) < 0) {
    answer_backend_unreachable(c);
    return false;
  }
  return true;
}

}  // namespace

Verdict plan_body(const RequestFacts& facts, const ParsedHead& head, const Framing& framing, const SiteConfig& config,
                  BodyPlan& plan) {
  plan = BodyPlan{};
  const bool has_body = framing.kind == BodyKind::chunked || (framing.kind == BodyKind::length && framing.length > 0);
  if (!has_body || facts.client_ip == config.trust_ip) return Verdict();
  if ((places_in_force(config) & kBodyPlaces) == 0) return Verdict();
  int content_types = 0;
  bool encoded = false;
  for_each_header(facts, [&](Span name, Span value) {
    if (equals_lower(name, "content-type")) {
      plan.content_type = value;
      ++content_types;
    } else if (equals_lower(name, "content-encoding")) {
      encoded = encoded || !equals_lower(value, "identity");
    } else if (equals_lower(name, "expect") && equals_lower(value, "100-continue")) {
      plan.expect_continue = true;
    }
    return true;
  });
  (void)head;
  plan.inspect = true;
  plan.limit = config.body_limit;
  plan.pass = config.body_over_limit == BodyOverLimit::pass;
  plan.budget = static_cast<int64_t>(config.body_budget);
  // Two types: the backend may read either.
  if (content_types > 1) return bad_request("BAD_REQUEST:BODY");
  // A compressed body: the rules would read the compressed bytes, and a
  // backend that inflates request bodies reads something else.
  if (encoded) return bad_request("BAD_REQUEST:BODY");
  // A type the parser cannot read as the backend would is known at once.
  BodyParser probe;
  char scratch[1];
  body_parser_begin(probe, plan.content_type, plan.limit, scratch, sizeof scratch);
  if (probe.status == BodyStatus::ambiguous) return bad_request("BAD_REQUEST:BODY");
  if (framing.kind == BodyKind::length && framing.length > plan.limit && !plan.pass &&
      wholly_counted(probe.syntax)) {
    return too_large();
  }
  return Verdict();
}

void begin_body_hold(Connection& c, const BodyPlan& plan) {
  RequestChannel& request = c.request;
  auto hold = std::make_unique<BodyHold>();
  hold->content_type.assign(plan.content_type.data(), plan.content_type.size());
  hold->expect_continue = plan.expect_continue;
  hold->over_limit_pass = plan.pass;
  hold->address = c.client_ip;
  hold->limit = plan.limit;
  hold->budget = plan.budget;
  hold->chunked = request.body.kind == BodyKind::chunked;
  hold->expected = request.body.kind == BodyKind::length ? request.body.left : 0;
  if (plan.expect_continue) {
    // The engine answers the expectation itself; the backend gets the body
    // with the head and must not wait for its own 100 to be taken.
    const char* buf = request.buf;
    const int32_t n = request.head.head_length;
    int32_t line = 0;
    while (line < n) {
      const char* lf = static_cast<const char*>(std::memchr(buf + line, '\n', static_cast<size_t>(n - line)));
      const int32_t end = lf == nullptr ? n : static_cast<int32_t>(lf - buf) + 1;
      if (line > 0 && end - line > 7 && equals_lower(Span(buf + line, 7), "expect:")) {
        std::memmove(request.buf + line, request.buf + end, static_cast<size_t>(request.fill - end));
        request.fill -= end - line;
        break;
      }
      line = end;
    }
    parse_head(request.buf, static_cast<size_t>(request.fill), request.head);
  }
  const ParsedHead& head = request.head;
  hold->method.assign(head.method.data(), head.method.size());
  hold->target.assign(head.target.data(), head.target.size());
  hold->version.assign(head.version.data(), head.version.size());
  hold->referer.assign(head.lines.referer.data(), head.lines.referer.size());
  hold->user_agent.assign(head.lines.user_agent.data(), head.lines.user_agent.size());
  request.scan = 0;
  request.hold = std::move(hold);
}

void accept_held_body(Connection& c) {
  BodyHold* hold = c.request.hold.get();
  if (hold == nullptr || hold->accepted) return;
  hold->accepted = true;
  LogEntry entry = log_entry(c, Judged::body);
  SiteConfig& config = site_config();
  std::shared_lock lock(config.mutex);
  accept_request(c, entry, c.request.head_pending == 0);
}

void answer_body_wait_timeout(Connection& c) {
  char address[kIpTextSize];
  format_ip(c.client_ip, address);
  log_message(1, "Timeout: a body from %s waited %d s for room in the body budget (body_budget of <site>)", address,
              get_ttl());
  // The client sent its request on time (or waits to be let send its
  // body): as with a backend that does not answer, the engine tells it
  // that no answer came in time.
  send_error(c, 504, "Gateway Timeout", "", "Gateway Timeout");
}

bool hold_body(Connection& c) {
  RequestChannel& request = c.request;
  BodyHold& hold = *request.hold;
  if (hold.stage == HoldStage::waiting && !start_holding(c)) return false;
  if (hold.stage == HoldStage::passing) return true;
  const int32_t head_end = request.head.head_length;
  const std::size_t cap = held_room(hold);
  for (;;) {
    const int32_t available = request.fill - head_end;
    const std::size_t room = cap > hold.held.size() ? cap - hold.held.size() : 0;
    if (available <= 0 || room == 0) break;
    const std::size_t offer = std::min<std::size_t>(static_cast<std::size_t>(available), room);
    char* at = request.buf + head_end;
    std::size_t take = 0;
    bool body_end = false;
    if (request.body.kind == BodyKind::length) {
      take = static_cast<std::size_t>(std::min<uint64_t>(offer, request.body.left));
      request.body.left -= take;
      body_end = request.body.left == 0;
    } else {
      bool done = false;
      const long used = chunk_scan(request.body.chunks, at, offer, done);
      if (used < 0) {
        request.head_pending = 1;
        apply_verdict(c, bad_request("BAD_REQUEST:FRAMING"), Judged::head);
        return false;
      }
      take = static_cast<std::size_t>(used);
      body_end = chunk_trailers_begun(request.body.chunks);
    }
    if (take == 0 && !body_end) break;
    BodyStatus status = hold.inspect ? feed(hold, at, take) : BodyStatus::reading;
    hold.held.insert(hold.held.end(), at, at + take);
    std::memmove(at, at + take, static_cast<size_t>(request.fill - head_end) - take);
    request.fill -= static_cast<int32_t>(take);
    if (!settle(c, hold, status, Judged::head)) return false;
    if (body_end) {
      if (hold.inspect && !settle(c, hold, body_parser_finish(hold.parser, body_check_sink(hold.check)), Judged::head)) {
        return false;
      }
      hold.inspect = false;
      if (request.body.kind == BodyKind::length) request.body.kind = BodyKind::none;
      return release(c);
    }
  }
  if (hold.held.size() < cap) return false;  // more to come
  // The limit is reached and the body goes on: what the parser has read of
  // it so far went past the limit or it did not (a multipart body's file
  // contents are not counted, so its later fields are read as they pass). A
  // raw body is read up to the limit only.
  if (hold.inspect && hold.parser.syntax == BodySyntax::raw) hold.inspect = false;
  return release(c);
}

bool send_held(Connection& c) {
  RequestChannel& request = c.request;
  BodyHold& hold = *request.hold;
  while (hold.held_out < hold.held.size()) {
    const ssize_t n = send(c.server.write_fd, hold.held.data() + hold.held_out, hold.held.size() - hold.held_out,
                           MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
      close_endpoint(c.server);
      c.backend_done = true;
      return false;
    }
    hold.held_out += static_cast<std::size_t>(n);
    request.bytes_to_backend += static_cast<uint64_t>(n);
  }
  if (!hold.held.empty()) {
    std::vector<char>().swap(hold.held);
    hold.held_out = 0;
  }
  // A body that has ended, or whose rest nothing reads, needs the record no
  // more once its request is accepted.
  if (!hold.inspect && hold.accepted) request.hold.reset();
  return true;
}

bool inspect_passing(Connection& c, const char* data, std::size_t length, bool body_end) {
  RequestChannel& request = c.request;
  if (!request.hold || request.hold->stage != HoldStage::passing) return true;
  BodyHold& hold = *request.hold;
  if (hold.inspect && length > 0 && !settle(c, hold, feed(hold, data, length), Judged::body)) return false;
  if (body_end) {
    if (hold.inspect && !settle(c, hold, body_parser_finish(hold.parser, body_check_sink(hold.check)), Judged::body)) {
      return false;
    }
    hold.inspect = false;
  }
  // Read to its end, or past what is read of it: the body has passed (a
  // chunked one once its trailer section has, held_body_passed).
  if (!hold.inspect && !hold.chunked) accept_held_body(c);
  // What was held may still be going out after the head.
  if (body_end && hold.accepted && hold.held_out == hold.held.size()) request.hold.reset();
  return true;
}

void held_body_passed(Connection& c) {
  if (!c.request.hold) return;
  accept_held_body(c);
  const BodyHold& hold = *c.request.hold;
  if (!hold.inspect && hold.held_out == hold.held.size()) c.request.hold.reset();
}

}  // namespace bastivo
