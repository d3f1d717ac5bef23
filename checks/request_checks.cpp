#include "checks/request_checks.h"

#include <cstring>

#include "checks/learning.h"
#include "rules/dos_table.h"
#include "rules/rule_entry.h"
#include "rules/rule_list.h"

namespace bastivo {

namespace {

// Methods are compared whole: were a rule's name a prefix, GET would admit
// GETX and POST POSTXYZ, methods a backend may route quite differently.
bool method_is(Span method, std::string_view name) { return method == name; }

// The first rule in force whose pattern matches the target, or null.
const RuleEntry* first_match(const ListLink& rules, Span target) {
  const SubjectBytes bytes = subject_bytes(target.data(), target.size());
  for (const RuleEntry& rule : list_entries<RuleEntry>(rules)) {
    if (rule.status == 1 && pattern_match(rule, target.data(), target.size(), bytes) == 0) return &rule;
  }
  return nullptr;
}

// The length a buffer rule limits, or -1 for a name no rule applies to.
long long limited_length(const std::string& name, const RequestFacts& facts) {
  if (name == "Url") return static_cast<long long>(facts.target.size());
  if (name == "Query") return static_cast<long long>(facts.query.size());
  if (name == "Authorization") return static_cast<long long>(facts.authorization.size());
  if (name == "Cookie") return static_cast<long long>(facts.cookie.size());
  if (name == "Referer") return static_cast<long long>(facts.referer.size());
  if (name == "User-Agent") return static_cast<long long>(facts.user_agent.size());
  return -1;
}

// Counts a refusal against the rule that made it. Relaxed: nothing is
// ordered by the count, a window only shows it.
void count_hit(const RuleEntry& rule) { rule.hits.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

int dos_check(uint32_t address, SiteConfig& config, int64_t now) {
  if (!config.dos_table) return 0;
  return dos_count(*config.dos_table, address, now, config.deny_reason, sizeof config.deny_reason);
}

int check_request(const RequestFacts& facts, SiteConfig& config, int64_t now, int& dos_flag) {
  dos_flag = 0;
  if (config.dos_enable && dos_check(facts.client_ip, config, now) != 0) {
    dos_flag = 1;
    return 1;
  }
  if (facts.client_ip == config.trust_ip) {
    // The trusted client browses to teach the profile; what learning made
    // of the request does not decide whether it passes.
    (void)learn_request(facts, config);
    return 0;
  }
  return check_rules(facts, config);
}

int check_rules(const RequestFacts& facts, SiteConfig& config) {
  if (check_method(facts, config) != 0) return 1;
  if (check_buffer(facts, config) != 0) return 1;
  if (config.file_filter_enable == 1 && check_file_type(facts, config) != 0) return 1;
  if (check_basic(facts, config) != 0) return 1;
  return 0;
}

int check_method(const RequestFacts& facts, SiteConfig& config) {
  for (const RuleEntry& rule : list_entries<RuleEntry>(config.method_rules)) {
    if (rule.status != 0 && method_is(facts.method, rule.name)) return 0;
  }
  set_deny_reason(config, "METHOD");
  return -1;
}

int check_buffer(const RequestFacts& facts, SiteConfig& config) {
  // Written up front, so it is the reason whichever limit refuses. A fixed
  // text, copied rather than formatted: this runs for every request.
  static constexpr char kReason[] = "BUFFER_LIMIT";
  static_assert(sizeof kReason <= sizeof config.deny_reason);
  std::memcpy(config.deny_reason, kReason, sizeof kReason);
  for (const RuleEntry& rule : list_entries<RuleEntry>(config.buffer_rules)) {
    if (rule.status == 0) continue;
    const long long length = limited_length(rule.name, facts);
    if (length >= 0 && length > rule.value) {
      count_hit(rule);
      return -1;
    }
  }
  return 0;
}

int check_file_type(const RequestFacts& facts, SiteConfig& config) {
  if (method_is(facts.method, "GET")) {
    const RuleEntry* rule = first_match(config.file_rules, facts.target);
    if (rule == nullptr) return 0;
    count_hit(*rule);
    set_deny_reason(config, "FILE_TYPE");
    return -1;
  }
  if (method_is(facts.method, "POST")) return 0;
  // Only GET and POST are inspected; anything else is refused here, and the
  // reason names the method rather than the buffer check that ran before.
  set_deny_reason(config, "METHOD");
  return -1;
}

int check_basic(const RequestFacts& facts, SiteConfig& config) {
  if (method_is(facts.method, "GET")) {
    const RuleEntry* rule = first_match(config.basic_rules, facts.target);
    if (rule == nullptr) return 0;
    count_hit(*rule);
    set_deny_reason(config, "%s:%s", "BASIC", rule->name.c_str());
    return -1;
  }
  // A POST's target is not matched and its body is never inspected.
  if (method_is(facts.method, "POST")) return 0;
  set_deny_reason(config, "METHOD");
  return -1;
}

void reset_rule_hits(SiteConfig& config) {
  for (const ListLink* list : {&config.method_rules, &config.buffer_rules, &config.file_rules, &config.rule_groups,
                               &config.basic_rules}) {
    for (const RuleEntry& rule : list_entries<RuleEntry>(*list)) rule.hits.store(0, std::memory_order_relaxed);
  }
}

}  // namespace bastivo
