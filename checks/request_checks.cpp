#include "checks/request_checks.h"

#include <cstring>

#include "checks/decoded_target.h"
#include "checks/detector.h"
#include "checks/learning.h"
#include "checks/served_path.h"
#include "checks/target_values.h"
#include "rules/dos_table.h"
#include "rules/rule_entry.h"
#include "rules/rule_list.h"

namespace bastivo {

namespace {

// Methods are compared whole: were a rule's name a prefix, GET would admit
// GETX and POST POSTXYZ, methods a backend may route quite differently.
bool method_is(Span method, std::string_view name) { return method == name; }

// The subjects of the pattern checks for one request: the raw target, its
// decoded view and the file path (checks/decoded_target.h), each with the
// summary of its bytes, and the values the detectors read, each made the
// first time a rule asks for it and then shared by every rule of both
// checks. A target in absolute form is read as the origin-form target it
// stands for, so that rules anchored at the path's start see the path there
// (and the detectors read its path and query, not the scheme and host).
class TargetViews {
 public:
  explicit TargetViews(Span target) : raw_(origin_form(target)) {}

  Span raw() const { return raw_; }
  const SubjectBytes& raw_bytes() {
    if (!raw_summed_) {
      summarise_subject(raw_.data(), raw_.size(), raw_bytes_);
      raw_summed_ = true;
    }
    return raw_bytes_;
  }

  // The decoded view, built once per request into the thread's one buffer:
  // the checks run one request at a time on a thread, so the buffer is
  // never in use twice, and no request allocates it.
  const DecodedTarget& decoded() {
    if (decoded_ == nullptr) {
      static thread_local DecodedTarget buffer;
      decode_target(raw_, buffer);
      decoded_ = &buffer;
    }
    return *decoded_;
  }
  // Whether detector refuses one of the target's values. The first detector
  // rule asked runs all four over the values at once, each only over the
  // values that hold a byte its grammar needs: running them together keeps
  // their code at hand; the verdicts are kept for the other detector rules.
  bool detector_refuses(Detector detector) {
    if (!detected_) detect_all();
    return (refusing_detectors_ >> static_cast<unsigned>(detector)) & 1u;
  }

  // A view equal to the raw target shares the raw target's summary.
  const SubjectBytes& decoded_bytes() {
    const DecodedTarget& d = decoded();
    if (!d.decoded) return raw_bytes();
    if (!decoded_summed_) {
      summarise_subject(d.view.data(), d.view.size(), decoded_bytes_);
      decoded_summed_ = true;
    }
    return decoded_bytes_;
  }
  // A file path that is the start of the view shares the view's summary:
  // it holds no pair of bytes the view lacks. One that is not (cut or
  // normalised) is rare: its summary lives beside the view's buffer, for the
  // same reason, rather than in every request's record.
  const SubjectBytes& file_path_bytes() {
    const DecodedTarget& d = decoded();
    if (d.file_path.data() == d.view.data()) return decoded_bytes();
    static thread_local SubjectBytes bytes;
    if (!file_path_summed_) {
      summarise_subject(d.file_path.data(), d.file_path.size(), bytes);
      file_path_summed_ = true;
    }
    return bytes;
  }

 private:
  Span raw_;
  const DecodedTarget* decoded_ = nullptr;
  bool detected_ = false;
  ValueBytes refusing_detectors_ = 0;  // bit 1 << Detector for each that refused a value
  void detect_all() {
    detected_ = true;
    // The path and the query's values, split and decoded once per request
    // into the thread's one record, as the decoded view is.
    static thread_local TargetValues values;
    static thread_local DetectorScratch scratch;
    target_values(raw_, values);
    for (const Detector d : {Detector::sql, Detector::html, Detector::shell, Detector::path}) {
      if (!detector_may_apply(d, values.bytes)) continue;
      for (std::size_t i = 0; i < values.count; ++i) {
        if (detector_may_apply(d, values.values[i].bytes) && detect(d, values.value(i), scratch) == Verdict::refuse) {
          refusing_detectors_ |= static_cast<ValueBytes>(1u << static_cast<unsigned>(d));
          break;
        }
      }
    }
  }

  bool raw_summed_ = false;
  bool decoded_summed_ = false;
  bool file_path_summed_ = false;
  SubjectBytes raw_bytes_;
  SubjectBytes decoded_bytes_;
};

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

int dos_check(const IpAddress& address, SiteConfig& config, int64_t now) {
  if (!config.dos_table) return 0;
  return dos_count(*config.dos_table, address, now, config.deny_reason, sizeof config.deny_reason);
}

int check_request(const RequestFacts& facts, SiteConfig& config, int64_t now, int& dos_flag,
                  const RuleEntry** refusing_rule) {
  dos_flag = 0;
  if (refusing_rule != nullptr) *refusing_rule = nullptr;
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
  return check_rules(facts, config, refusing_rule);
}

namespace {

// The pattern checks on views shared across both; each sets rule to the
// refusing entry (null when none, or when the refusal names no rule).
int file_type_check(const RequestFacts& facts, SiteConfig& config, TargetViews& views, const RuleEntry*& rule) {
  rule = nullptr;
  if (method_is(facts.method, "GET")) {
    rule = first_match(config.file_rules, views, ViewPart::file);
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

int basic_check(const RequestFacts& facts, SiteConfig& config, TargetViews& views, const RuleEntry*& rule) {
  rule = nullptr;
  if (method_is(facts.method, "GET")) {
    rule = first_match(config.basic_rules, views, ViewPart::whole);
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

// The buffer check, telling which rule refused.
int buffer_check(const RequestFacts& facts, SiteConfig& config, const RuleEntry*& refusing) {
  // Written up front, so it is the reason whichever limit refuses. A fixed
  // text, copied rather than formatted: this runs for every request.
  static constexpr char kReason[] = "BUFFER_LIMIT";
  static_assert(sizeof kReason <= sizeof config.deny_reason);
  std::memcpy(config.deny_reason, kReason, sizeof kReason);
  refusing = nullptr;
  for (const RuleEntry& rule : list_entries<RuleEntry>(config.buffer_rules)) {
    if (rule.status == 0) continue;
    const long long length = limited_length(rule.name, facts);
    if (length >= 0 && length > rule.value) {
      count_hit(rule);
      refusing = &rule;
      return -1;
    }
  }
  return 0;
}

}  // namespace

int check_rules(const RequestFacts& facts, SiteConfig& config, const RuleEntry** refusing_rule) {
  const RuleEntry* rule = nullptr;
  int result = 0;
  TargetViews views(facts.target);
  if (check_method(facts, config) != 0 || buffer_check(facts, config, rule) != 0 ||
      (config.file_filter_enable == 1 && file_type_check(facts, config, views, rule) != 0) ||
      basic_check(facts, config, views, rule) != 0) {
    result = 1;
  }
  if (refusing_rule != nullptr) *refusing_rule = result != 0 ? rule : nullptr;
  return result;
}

int check_method(const RequestFacts& facts, SiteConfig& config) {
  for (const RuleEntry& rule : list_entries<RuleEntry>(config.method_rules)) {
    if (rule.status != 0 && method_is(facts.method, rule.name)) return 0;
  }
  set_deny_reason(config, "METHOD");
  return -1;
}

int check_buffer(const RequestFacts& facts, SiteConfig& config) {
  const RuleEntry* rule = nullptr;
  return buffer_check(facts, config, rule);
}

int check_file_type(const RequestFacts& facts, SiteConfig& config) {
  TargetViews views(facts.target);
  const RuleEntry* rule = nullptr;
  return file_type_check(facts, config, views, rule);
}

int check_basic(const RequestFacts& facts, SiteConfig& config) {
  TargetViews views(facts.target);
  const RuleEntry* rule = nullptr;
  return basic_check(facts, config, views, rule);
}

void reset_rule_hits(SiteConfig& config) {
  for (const ListLink* list : {&config.method_rules, &config.buffer_rules, &config.file_rules, &config.rule_groups,
                               &config.basic_rules}) {
    for (const RuleEntry& rule : list_entries<RuleEntry>(*list)) rule.hits.store(0, std::memory_order_relaxed);
  }
}

}  // namespace bastivo
