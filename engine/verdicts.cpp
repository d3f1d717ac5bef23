// Carrying out what a check decided about a request: the one place that
// counts it, writes its log lines and answers a refusal. Whatever refused
// (the framing, authentication, the request checks, the trailer check) the
// line and the answer come from the same record.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "checks/verdict.h"
#include "config/site_config.h"
#include "engine/body_hold.h"
#include "engine/engine.h"
#include "engine/engine_internal.h"
#include "engine/request_logs.h"

namespace bastivo {

namespace {

// The engine's answers to a refusal, by status.
struct RefusalAnswer {
  int status;
  const char* reason;
  const char* extra_header;
  const char* text;
};

constexpr RefusalAnswer kRefusalAnswers[] = {
    {400, "Bad Request", "", "Bad request"},
    {401, "Unauthorized", "WWW-Authenticate: Basic realm=\"user\"", "Authentication required"},
    {403, "Forbidden", "", "Permission Denied"},
    // A body past the body limit, where the site refuses those.
    {413, "Payload Too Large", "", "Request Entity Too Large"},
    // With a Retry-After line: the client may ask again once its damp
    // period is over.
    {429, "Too Many Requests", "", "Too Many Requests"},
    {600, "Forbidden", "", "DOS Protect"},
};

const RefusalAnswer& refusal_answer(int status) {
  for (const RefusalAnswer& answer : kRefusalAnswers) {
    if (answer.status == status) return answer;
  }
  return kRefusalAnswers[2];
}

// Answers the refusal. The caller holds config.mutex (a 429 tells the damp
// period).
void answer_refusal(Connection& c, const Verdict& verdict, const SiteConfig& config) {
  const RefusalAnswer& answer = refusal_answer(verdict.status);
  const char* text = verdict.text != nullptr ? verdict.text : answer.text;
  if (verdict.status != 429) {
    send_error(c, verdict.status, answer.reason, answer.extra_header, "%s", text);
    return;
  }
  char retry_after[40];
  const int damp = config.dos_table ? config.dos_table->damp : 0;
  std::snprintf(retry_after, sizeof retry_after, "Retry-After: %d", damp > 0 ? damp : 1);
  send_error(c, verdict.status, answer.reason, retry_after, "%s", text);
}

}  // namespace

LogEntry log_entry(const Connection& c, Judged about) {
  LogEntry entry;
  entry.address = c.client_ip;
  entry.user = Span(c.user, strnlen(c.user, sizeof c.user));
  if (about != Judged::body) {
    const ParsedHead& head = c.request.head;
    entry.method = head.method;
    entry.target = head.target;
    entry.version = head.version;
    entry.referer = head.lines.referer;
    entry.user_agent = head.lines.user_agent;
  } else if (const BodyHold* hold = c.request.hold.get(); hold != nullptr) {
    entry.method = hold->method;
    entry.target = hold->target;
    entry.version = hold->version;
    entry.referer = hold->referer;
    entry.user_agent = hold->user_agent;
  }
  return entry;
}

void accept_request(Connection& c, LogEntry& entry, bool head_out) {
  entry.status = 200;
  count_add(loop_counters().accepted);
  if (!access_log_hold(c, entry, head_out)) access_log_write(entry);
}

void apply_detection_only(Verdict& verdict) {
  if (verdict.kind == VerdictKind::refused && verdict.status == 403 && engine_settings().detect_only) {
    mark_detected(verdict);
  }
}

bool apply_verdict(Connection& c, const Verdict& verdict, Judged about) {
  if (verdict.kind == VerdictKind::pending) return false;
  LogEntry entry = log_entry(c, about);
  entry.reason = verdict.reason;
  entry.rule = verdict.rule;
  entry.place = verdict.place;
  SiteConfig& config = site_config();
  std::shared_lock lock(config.mutex);
  if (verdict.kind == VerdictKind::refused) {
    if (verdict.reason[0] != '\0') {
      count_refused(c, verdict.reason);
      entry.status = verdict.status;
      attack_log_write(entry);
    }
    answer_refusal(c, verdict, config);
    return false;
  }
  // Passed, or refused by a rule while the engine only detects: the request
  // goes on. A head goes to the access log as accepted; one whose body is
  // held only once the body has passed (a body refused is no accepted
  // request); what follows a head was counted and logged with it.
  entry.status = 200;
  if (verdict.kind == VerdictKind::detected) {
    count_add(loop_counters().detected);
    attack_log_write(entry);
  }
  if (about == Judged::head) accept_request(c, entry, false);
  return true;
}

Verdict bad_request(const char* reason, const char* text) {
  Verdict verdict;
  refuse(verdict, 400, "%s", reason);
  verdict.text = text;
  return verdict;
}

}  // namespace bastivo
