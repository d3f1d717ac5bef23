#include "checks/request_checks.h"

#include <cstring>

#include "checks/decoded_target.h"
#include "checks/detector.h"
#include "checks/learning.h"
#include "checks/target_views.h"
#include "rules/dos_table.h"
#include "rules/rule_entry.h"
#include "rules/rule_list.h"

namespace bastivo {

namespace {

// Methods are compared whole: were a rule's name a prefix, GET would admit
// GETX and POST POSTXYZ, methods a backend may route quite differently.
bool method_is(Span method, std::string_view name) { return method == name; }

}  // namespace

namespace {

// Which part of the decoded view a rule list reads: file type rules read
// the file path (the raw target stays whole, as it always was), basic rules
// the whole view.
enum class ViewPart : uint8_t { whole, file };

// The first rule in force whose pattern matches its view of the target, or
// whose detector refuses one of its values, or null. Each view is fetched
// once per walk, when a rule first asks for it. A target with nothing to
// decode is its own decoded view, so a rule reading both views runs once on
// it.
const RuleEntry* first_match(const ListLink& rules, TargetViews& views, ViewPart part) {
  Span raw;
  const SubjectBytes* raw_bytes = nullptr;
  Span decoded;
  const SubjectBytes* decoded_bytes = nullptr;
  bool decoded_is_raw = false;
  for (const RuleEntry& rule : list_entries<RuleEntry>(rules)) {
    if (rule.status != 1) continue;
    if (rule.detector != Detector::none) {
      if (views.detector_refuses(rule.detector)) return &rule;
      continue;
    }
    if (rule.view != RuleView::decoded) {
      if (raw_bytes == nullptr) {
        raw = views.raw();
        raw_bytes = &views.raw_bytes();
      }
      if (pattern_match(rule, raw.data(), raw.size(), *raw_bytes) == 0) return &rule;
      if (rule.view == RuleView::raw) continue;
    }
    if (decoded_bytes == nullptr) {
      const DecodedTarget& d = views.decoded();
      decoded = part == ViewPart::file ? d.file_path : d.view;
      decoded_bytes = part == ViewPart::file ? &views.file_path_bytes() : &views.decoded_bytes();
      decoded_is_raw = decoded.data() == views.raw().data() && decoded.size() == views.raw().size();
    }
    if (rule.view == RuleView::both && decoded_is_raw) continue;
    if (pattern_match(rule, decoded.data(), decoded.size(), *decoded_bytes) == 0) return &rule;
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

int dos_check(const IpAddress& address, SiteConfig& config, int64_t now, Verdict& verdict) {
  if (!config.dos_table) return 0;
  if (dos_count(*config.dos_table, address, now, verdict.reason, sizeof verdict.reason) == 0) return 0;
  verdict.kind = VerdictKind::refused;
  // 429 is the standard answer, which clients and proxies know to wait on;
  // 600 what the firewall has always answered.
  verdict.status = config.dos_status == kDosAnswer429 ? 429 : 600;
  verdict.rule = nullptr;
  return -1;
}

int check_request(const RequestFacts& facts, SiteConfig& config, int64_t now, Verdict& verdict) {
  if (config.dos_enable && dos_check(facts.client_ip, config, now, verdict) != 0) return 1;
  if (facts.client_ip == config.trust_ip) {
    // The trusted client browses to teach the profile; what learning made
    // of the request does not decide whether it passes.
    (void)learn_request(facts, config);
    return 0;
  }
  return check_rules(facts, config, verdict);
}

namespace {

// Refuses with the request checks' status, naming rule (null when the
// refusal names none).
int refused_by(Verdict& verdict, const RuleEntry* rule, const char* reason) {
  refuse(verdict, 403, "%s", reason);
  verdict.rule = rule;
  return -1;
}

}  // namespace

int check_file_type(const RequestFacts& facts, SiteConfig& config, TargetViews& views, Verdict& verdict) {
  if (method_is(facts.method, "GET")) {
    const RuleEntry* rule = first_match(config.file_rules, views, ViewPart::file);
    if (rule == nullptr) return 0;
    count_hit(*rule);
    return refused_by(verdict, rule, "FILE_TYPE");
  }
  if (method_is(facts.method, "POST")) return 0;
  // Only GET and POST are inspected; anything else is refused here, and the
  // reason names the method rather than the buffer check that ran before.
  return refused_by(verdict, nullptr, "METHOD");
}

int check_basic(const RequestFacts& facts, SiteConfig& config, TargetViews& views, Verdict& verdict) {
  if (method_is(facts.method, "GET")) {
    const RuleEntry* rule = first_match(config.basic_rules, views, ViewPart::whole);
    if (rule == nullptr) return 0;
    count_hit(*rule);
    refuse(verdict, 403, "%s:%s", "BASIC", rule->name.c_str());
    verdict.rule = rule;
    return -1;
  }
  // A POST's target is not matched and its body is never inspected.
  if (method_is(facts.method, "POST")) return 0;
  return refused_by(verdict, nullptr, "METHOD");
}

// The four checks run for every request: they are inlined into it, as they
// were when nothing else called them.
__attribute__((flatten)) int check_rules(const RequestFacts& facts, SiteConfig& config, Verdict& verdict) {
  TargetViews views(facts.target);
  if (check_method(facts, config, verdict) != 0 || check_buffer(facts, config, verdict) != 0 ||
      (config.file_filter_enable == 1 && check_file_type(facts, config, views, verdict) != 0) ||
      check_basic(facts, config, views, verdict) != 0) {
    return 1;
  }
  return 0;
}

int check_method(const RequestFacts& facts, SiteConfig& config, Verdict& verdict) {
  for (const RuleEntry& rule : list_entries<RuleEntry>(config.method_rules)) {
    if (rule.status != 0 && method_is(facts.method, rule.name)) return 0;
  }
  return refused_by(verdict, nullptr, "METHOD");
}

int check_buffer(const RequestFacts& facts, SiteConfig& config, Verdict& verdict) {
  for (const RuleEntry& rule : list_entries<RuleEntry>(config.buffer_rules)) {
    if (rule.status == 0) continue;
    const long long length = limited_length(rule.name, facts);
    if (length >= 0 && length > rule.value) {
      count_hit(rule);
      // Whichever limit refuses, the reason is the same.
      return refused_by(verdict, &rule, "BUFFER_LIMIT");
    }
  }
  return 0;
}

void reset_rule_hits(SiteConfig& config) {
  for (const ListLink* list :
       {&config.method_rules, &config.buffer_rules, &config.file_rules, &config.rule_groups, &config.basic_rules}) {
    for (const RuleEntry& rule : list_entries<RuleEntry>(*list)) rule.hits.store(0, std::memory_order_relaxed);
  }
}

}  // namespace bastivo
