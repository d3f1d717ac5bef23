// Carrying out what a check decided about a request: the one place that
// counts it, writes its log lines and answers a refusal. Whatever refused
// (the framing, authentication, the request checks, the trailer check) the
// line and the answer come from the same record.
#include <arpa/inet.h>

#include <cstring>
#include <mutex>

#include "checks/verdict.h"
#include "config/site_config.h"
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
    {600, "Forbidden", "", "DOS Protect"},
};

const RefusalAnswer& refusal_answer(int status) {
  for (const RefusalAnswer& answer : kRefusalAnswers) {
    if (answer.status == status) return answer;
  }
  return kRefusalAnswers[2];
}

// A refusal of the request checks: 403 for the rules, 600 for DoS
// protection. The engine's status counts these alone; a head that the
// framing or authentication turned away is not among them.
bool by_request_checks(const Verdict& verdict) { return verdict.status == 403 || verdict.status == 600; }

}  // namespace

LogEntry log_entry(const Connection& c, Judged about) {
  LogEntry entry;
  entry.address = ntohl(c.client_addr.sin_addr.s_addr);
  entry.user = Span(c.user, strnlen(c.user, sizeof c.user));
  if (about == Judged::head) {
    const ParsedHead& head = c.request.head;
    entry.method = head.method;
    entry.target = head.target;
    entry.version = head.version;
  }
  return entry;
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
  SiteConfig& config = site_config();
  if (verdict.kind == VerdictKind::refused) {
    if (by_request_checks(verdict)) engine_run().refused.fetch_add(1, std::memory_order_relaxed);
    if (verdict.reason[0] != '\0') {
      entry.status = verdict.status;
      std::lock_guard lock(config.mutex);
      attack_log_write(entry);
    }
    const RefusalAnswer& answer = refusal_answer(verdict.status);
    send_error(c, verdict.status, answer.reason, answer.extra_header, "%s",
               verdict.text != nullptr ? verdict.text : answer.text);
    return false;
  }
  // Passed, or refused by a rule while the engine only detects: the request
  // goes on. A head goes to the access log as accepted; what follows a head
  // was counted and logged with it.
  entry.status = 200;
  std::lock_guard lock(config.mutex);
  if (verdict.kind == VerdictKind::detected) attack_log_write(entry);
  if (about == Judged::head) {
    engine_run().accepted.fetch_add(1, std::memory_order_relaxed);
    access_log_write(entry);
  }
  return true;
}

Verdict bad_request(const char* reason, const char* text) {
  Verdict verdict;
  refuse(verdict, 400, "%s", reason);
  verdict.text = text;
  return verdict;
}

}  // namespace bastivo
