#include "checks/request_checks.h"

#include <cstring>
#include <mutex>

#include "checks/decoded_target.h"
#include "checks/detector.h"
#include "checks/learning.h"
#include "base/ascii.h"
#include "checks/place_check.h"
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

// The rules of the places a request's head holds beside the target, each
// gathered only when the request has values of its place (a null member is
// not gathered). A rule that reads the target has read the query's names in
// it already, so the names gather only the others.
struct HeadPlaceRules {
  PlaceRules* names = nullptr;
  PlaceRules* cookies = nullptr;
  PlaceRules* headers = nullptr;
};

void gather_head_rule(HeadPlaceRules& head, const RuleEntry& rule) {
  if (head.names != nullptr && (rule.places & (place_bit(Place::names) | kTargetOnly)) == place_bit(Place::names)) {
    add_place_rule(*head.names, rule);
  }
  if (head.cookies != nullptr && (rule.places & place_bit(Place::cookies)) != 0) add_place_rule(*head.cookies, rule);
  if (head.headers != nullptr && (rule.places & place_bit(Place::headers)) != 0) add_place_rule(*head.headers, rule);
}

// The file type rules gathered so far are all there are: the basic rules
// come after them.
void end_file_rules(HeadPlaceRules& head) {
  for (PlaceRules* rules : {head.names, head.cookies, head.headers}) {
    if (rules != nullptr) rules->file_count = rules->count;
  }
}

// Which part of the decoded view a rule list reads: file type rules read
// the file path (the raw target stays whole, as it always was), basic rules
// the whole view.
enum class ViewPart : uint8_t { whole, file };

// The first rule in force that reads the target and whose pattern matches
// its view of it, or whose detector refuses one of its values, or null.
// Each view is fetched once per walk, when a rule first asks for it. A
// target with nothing to decode is its own decoded view, so a rule reading
// both views runs once on it.
//
// The rules in force of the head's places beside the target are gathered
// on the way (into the members given), so that their checks need not walk
// the lists again.
const RuleEntry* first_match(const ListLink& rules, TargetViews& views, ViewPart part, HeadPlaceRules* head) {
  Span raw;
  const SubjectBytes* raw_bytes = nullptr;
  Span decoded;
  const SubjectBytes* decoded_bytes = nullptr;
  bool decoded_is_raw = false;
  for (const RuleEntry& rule : list_entries<RuleEntry>(rules)) {
    if (rule.status != 1) continue;
    if (head != nullptr && rule.places != kTargetOnly) gather_head_rule(*head, rule);
    if ((rule.places & kTargetOnly) == 0) continue;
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
    {
      // Loops check side by side under the shared lock; the profile takes
      // one learner at a time.
      std::lock_guard learning(config.learning_lock);
      (void)learn_request(facts, config);
    }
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

namespace {

// The pattern checks on views shared across both. Every method the method
// check let through is matched alike: applications read the target of a
// POST, a PUT or a HEAD as they read a GET's, and a method a rule allows
// must be able to pass. The rules of the head's other places met on the way
// are gathered into head (when given).
int file_type_check(SiteConfig& config, TargetViews& views, Verdict& verdict, HeadPlaceRules* head) {
  const RuleEntry* rule = first_match(config.file_rules, views, ViewPart::file, head);
  if (rule == nullptr) return 0;
  count_hit(*rule);
  return refused_by(verdict, rule, "FILE_TYPE");
}

int basic_check(SiteConfig& config, TargetViews& views, Verdict& verdict, HeadPlaceRules* head) {
  const RuleEntry* rule = first_match(config.basic_rules, views, ViewPart::whole, head);
  if (rule == nullptr) return 0;
  count_hit(*rule);
  refuse(verdict, 403, "%s:%s", "BASIC", rule->name.c_str());
  verdict.rule = rule;
  return -1;
}

// The names of the query's parameters, for the rules that read names: the
// query split at '&', each part's name up to its first '=', as sent (the
// rule's view decodes it, '+' a blank). A rule that reads the target too
// has read the query, its names among it, already; the others were gathered
// into names_rules by the walks of the target's checks, so that each name
// costs those few.
int names_check(const RequestFacts& facts, SiteConfig& config, const PlaceRules& names_rules, Verdict& verdict) {
  Span query = facts.query;
  if (names_rules.count == 0 && !names_rules.partial) return 0;
  PlaceVerdict refusal;  // filled only by a refusal
  while (!query.empty()) {
    const std::size_t end = query.find('&');
    const Span part = query.substr(0, end);
    query.remove_prefix(end == Span::npos ? query.size() : end + 1);
    PlaceValue name;
    name.place = Place::names;
    name.name = name.value = part.substr(0, part.find('='));
    name.form_encoded = true;
    if (name.value.empty()) continue;
    if (check_place_value(name, names_rules, config, false, refusal) == PlaceOutcome::pass) continue;
    refuse_in_place(refusal, verdict);
    return -1;
  }
  return 0;
}

// The cookies of every Cookie line and the values of the other header lines
// of the headers place, each read by the rules of its place.
int head_places_check(const RequestFacts& facts, SiteConfig& config, const HeadPlaceRules& head, Verdict& verdict) {
  const PlaceRules* cookies = head.cookies->count != 0 || head.cookies->partial ? head.cookies : nullptr;
  const PlaceRules* headers = head.headers->count != 0 || head.headers->partial ? head.headers : nullptr;
  if (cookies == nullptr && headers == nullptr) return 0;
  PlaceVerdict refusal;  // filled only by a refusal
  const bool passed = for_each_header(facts, [&](Span name, Span value) {
    if (equals_lower(name, "cookie")) {
      return cookies == nullptr || check_cookie_header(value, config, false, refusal, cookies) == PlaceOutcome::pass;
    }
    return headers == nullptr || check_header(name, value, config, false, refusal, headers) == PlaceOutcome::pass;
  });
  if (passed) return 0;
  refuse_in_place(refusal, verdict);
  return -1;
}

}  // namespace

int check_file_type(const RequestFacts&, SiteConfig& config, TargetViews& views, Verdict& verdict) {
  return file_type_check(config, views, verdict, nullptr);
}

int check_basic(const RequestFacts&, SiteConfig& config, TargetViews& views, Verdict& verdict) {
  return basic_check(config, views, verdict, nullptr);
}

// The four checks run for every request: they are inlined into it, as they
// were when nothing else called them. The head's places beside the target
// (the query's names, cookies, headers) follow, read by the rules the walks
// of the target's checks gathered.
__attribute__((flatten)) int check_rules(const RequestFacts& facts, SiteConfig& config, Verdict& verdict) {
  TargetViews views(facts.target);
  static thread_local PlaceRules names_rules, cookies_rules, headers_rules;
  HeadPlaceRules head;
  if (!facts.query.empty()) {
    begin_place_rules(names_rules, Place::names);
    head.names = &names_rules;
  }
  const bool has_headers = facts.header_count != 0 || !facts.more_headers.empty();
  if (has_headers) {
    begin_place_rules(cookies_rules, Place::cookies);
    begin_place_rules(headers_rules, Place::headers);
    head.cookies = &cookies_rules;
    head.headers = &headers_rules;
  }
  if (check_method(facts, config, verdict) != 0 || check_buffer(facts, config, verdict) != 0) return 1;
  if (config.file_filter_enable == 1 && file_type_check(config, views, verdict, &head) != 0) return 1;
  end_file_rules(head);
  if (basic_check(config, views, verdict, &head) != 0) return 1;
  if (head.names != nullptr && names_check(facts, config, names_rules, verdict) != 0) return 1;
  if (has_headers && head_places_check(facts, config, head, verdict) != 0) return 1;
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
