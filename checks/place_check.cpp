#include "checks/place_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/ascii.h"
#include "checks/decoded_target.h"
#include "checks/detector.h"
#include "rules/pattern_needs.h"
#include "rules/rule_list.h"

namespace bastivo {

namespace {

// A value's views and the summaries of their bytes, each made the first
// time a rule asks for it. The decoded views and the summaries go into
// buffers of the thread, grown to the longest value met and then reused:
// the checks run one value at a time on a thread, and no value allocates
// (nor clears a summary it never needs) once the buffers are large enough.
class ValueViews {
 public:
  explicit ValueViews(const PlaceValue& value) : value_(value) {}

  // Each view and summary below is asked for by every rule, and made by the
  // first: the test for it is kept small enough to sit in the caller.
  Span raw() const { return value_.value; }
  const SubjectBytes& raw_bytes() {
    if (raw_bytes_ == nullptr) raw_bytes_ = &summarised(raw(), 0);
    return *raw_bytes_;
  }

  Span decoded() {
    if (!decoded_made_) make_decoded();
    return decoded_;
  }
  // Whether the decoded view reads as the raw value.
  bool decoded_is_raw() {
    decoded();
    return decoded_is_raw_;
  }
  const SubjectBytes& decoded_bytes() {
    if (decoded_bytes_ == nullptr) decoded_bytes_ = decoded_is_raw() ? &raw_bytes() : &summarised(decoded_, 1);
    return *decoded_bytes_;
  }

  // What a detector reads: the value with its escapes undone as the
  // application undoes them, without the folds made for patterns (each
  // detector reads slashes, comments and blanks for itself), and the
  // detectors its bytes concern.
  Span unescaped() {
    if (!unescaped_made_) {
      unescaped_made_ = true;
      unescaped_ = decode_with(decode_escapes, unescaped_buffer());
      unescaped_bytes_ = value_bytes(unescaped_);
    }
    return unescaped_;
  }
  ValueBytes unescaped_bytes() {
    unescaped();
    return unescaped_bytes_;
  }

  // The file an upload's name stands for: the decoded view up to a NUL
  // byte, where a C library ends the name, without the trailing dots and
  // blanks that Windows drops when it stores the file. A part of the view.
  Span file_name() {
    if (!file_name_made_) {
      file_name_made_ = true;
      Span name = decoded();
      name = name.substr(0, name.find('\0'));
      while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
      file_name_ = name;
    }
    return file_name_;
  }
  const SubjectBytes& file_name_bytes() {
    const Span name = file_name();
    if (name.size() == decoded().size()) return decoded_bytes();  // a part of the view that long is all of it
    if (file_bytes_ == nullptr) file_bytes_ = &summarised(name, 2);
    return *file_bytes_;
  }

 private:
  [[gnu::noinline]] void make_decoded() {
    decoded_made_ = true;
    decoded_ = decode_with(decode_value, decoded_buffer());
    decoded_is_raw_ = decoded_ == raw();
  }
  // The summary of text in the thread's slot.
  [[gnu::noinline]] static const SubjectBytes& summarised(Span text, std::size_t slot) {
    summarise_subject(text.data(), text.size(), summaries()[slot]);
    return summaries()[slot];
  }
  static std::vector<char>& decoded_buffer() {
    static thread_local std::vector<char> buffer;
    return buffer;
  }
  // The raw value put through decode into buffer; the raw value itself
  // when it holds nothing to decode.
  Span decode_with(std::size_t (*decode)(const char*, std::size_t, char*, bool), std::vector<char>& buffer) const {
    if (!target_needs_decoding(raw())) return raw();
    if (buffer.size() < raw().size()) buffer.resize(raw().size());
    return Span(buffer.data(), decode(raw().data(), raw().size(), buffer.data(), value_.form_encoded));
  }
  static std::vector<char>& unescaped_buffer() {
    static thread_local std::vector<char> buffer;
    return buffer;
  }
  // The raw value's, the decoded view's and the file name's.
  static SubjectBytes* summaries() {
    static thread_local SubjectBytes bytes[3];
    return bytes;
  }

  const PlaceValue& value_;
  Span decoded_;
  bool decoded_made_ = false;
  bool decoded_is_raw_ = false;
  Span file_name_;
  bool file_name_made_ = false;
  Span unescaped_;
  ValueBytes unescaped_bytes_ = 0;
  bool unescaped_made_ = false;
  const SubjectBytes* raw_bytes_ = nullptr;
  const SubjectBytes* decoded_bytes_ = nullptr;
  const SubjectBytes* file_bytes_ = nullptr;
};

// Whether detector refuses value. A detector reads at most
// kDetectorValueCapacity bytes at a time, and a value of a body may be far
// longer: it reads such a value in windows of that length, each starting
// half a window after the last, so that padding put before an attack does
// not carry it out of sight (any attack up to half a window long lies whole
// in one of them).
bool detector_refuses(Detector detector, Span value) {
  static thread_local DetectorScratch scratch;
  if (value.size() <= kDetectorValueCapacity) return detect(detector, value, scratch) == DetectorVerdict::refuse;
  constexpr std::size_t kStep = kDetectorValueCapacity / 2;
  for (std::size_t start = 0;; start += kStep) {
    const Span window = value.substr(start, kDetectorValueCapacity);
    if (detector_may_apply(detector, value_bytes(window)) && detect(detector, window, scratch) == DetectorVerdict::refuse)
      return true;
    if (start + kDetectorValueCapacity >= value.size()) return false;
  }
}

// Whether rule's pattern matches the views of the value it reads, or its
// detector refuses the value.
bool rule_matches(const RuleEntry& rule, ValueViews& views, Place place) {
  if (rule.detector != Detector::none) {
    return detector_may_apply(rule.detector, views.unescaped_bytes()) &&
           detector_refuses(rule.detector, views.unescaped());
  }
  if (rule.view != RuleView::decoded) {
    if (pattern_match(rule, views.raw().data(), views.raw().size(), views.raw_bytes()) == 0) return true;
    if (rule.view == RuleView::raw) return false;
  }
  const bool file_name = place == Place::uploads;
  const Span subject = file_name ? views.file_name() : views.decoded();
  if (rule.view == RuleView::both && (file_name ? subject == views.raw() : views.decoded_is_raw())) {
    return false;  // matched above already
  }
  const SubjectBytes& bytes = file_name ? views.file_name_bytes() : views.decoded_bytes();
  return pattern_match(rule, subject.data(), subject.size(), bytes) == 0;
}

const RuleEntry* first_match(const ListLink& rules, ValueViews& views, Place place) {
  for (const RuleEntry& rule : list_entries<RuleEntry>(rules)) {
    if (rule.status != 1 || (rule.places & place_bit(place)) == 0) continue;
    if (rule_matches(rule, views, place)) return &rule;
  }
  return nullptr;
}

// The word the log names each place with.
const char* place_log_word(Place place) {
  switch (place) {
    case Place::target: return "target";
    case Place::body: return "body";
    case Place::names: return "name";
    case Place::cookies: return "cookie";
    case Place::headers: return "header";
    case Place::uploads: return "upload";
  }
  return "";
}

// The bytes the log writes as they are; everything else is \xHH, as the
// log writes the request's fields.
bool plain_byte(unsigned char byte) { return byte > 0x20 && byte < 0x7f && byte != '"' && byte != '\\'; }

Span trim_blanks(Span text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool check_body_value(void* context, const BodyValue& value) {
  BodyCheck& check = *static_cast<BodyCheck*>(context);
  PlaceValue v;
  v.place = value.place;
  v.name = value.name;
  v.value = value.value;
  v.form_encoded = value.form_encoded;
  const std::size_t slot = value.place == Place::names ? 1 : value.place == Place::uploads ? 2 : 0;
  if (!check.gathered[slot]) {
    gather_place_rules(*check.config, value.place, check.rules[slot]);
    check.gathered[slot] = true;
  }
  return check_place_value(v, check.rules[slot], *check.config, check.detect_only, check.verdict) ==
         PlaceOutcome::pass;
}

// The verdict of rule's refusal of value, counted against the rule.
PlaceOutcome refused(const PlaceValue& value, const RuleEntry* rule, bool file_rule, bool detect_only,
                     PlaceVerdict& verdict);

}  // namespace

std::size_t format_place(char* out, std::size_t room, Place place, Span name) {
  if (room == 0) return 0;
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t n = 0;
  const auto put = [&](char c) {
    if (n + 1 < room) out[n++] = c;
  };
  for (const char* w = place_log_word(place); *w != '\0'; ++w) put(*w);
  if (place != Place::target && !name.empty()) {
    put(':');
    for (const char c : name.substr(0, kPlaceNameShown)) {
      const auto byte = static_cast<unsigned char>(c);
      if (plain_byte(byte)) {
        put(c);
        continue;
      }
      // An escape goes whole or not at all.
      if (n + 4 >= room) break;
      put('\\');
      put('x');
      put(kHex[byte >> 4]);
      put(kHex[byte & 0x0f]);
    }
  }
  out[n] = '\0';
  return n;
}

PlaceOutcome check_place_value(const PlaceValue& value, SiteConfig& config, bool detect_only, PlaceVerdict& verdict) {
  ValueViews views(value);
  const RuleEntry* rule = nullptr;
  bool file_rule = false;
  if (config.file_filter_enable == 1) {
    rule = first_match(config.file_rules, views, value.place);
    file_rule = rule != nullptr;
  }
  if (rule == nullptr) rule = first_match(config.basic_rules, views, value.place);
  if (rule == nullptr) return PlaceOutcome::pass;
  return refused(value, rule, file_rule, detect_only, verdict);
}

void begin_place_rules(PlaceRules& out, Place place) {
  out.place = place;
  out.count = out.file_count = 0;
  out.partial = false;
}

void add_place_rule(PlaceRules& out, const RuleEntry& rule) {
  if (out.count == PlaceRules::kMost) {
    out.partial = true;
    return;
  }
  out.rules[out.count++] = &rule;
}

void gather_place_rules(const SiteConfig& config, Place place, PlaceRules& out, PlaceSet skip) {
  begin_place_rules(out, place);
  const auto gather = [&](const ListLink& list) {
    for (const RuleEntry& rule : list_entries<RuleEntry>(list)) {
      if (rule.status != 1 || (rule.places & place_bit(place)) == 0 || (rule.places & skip) != 0) continue;
      add_place_rule(out, rule);
      if (out.partial) return;
    }
  };
  if (config.file_filter_enable == 1) gather(config.file_rules);
  out.file_count = out.count;
  if (!out.partial) gather(config.basic_rules);
}

PlaceOutcome check_place_value(const PlaceValue& value, const PlaceRules& rules, SiteConfig& config,
                               bool detect_only, PlaceVerdict& verdict) {
  if (rules.partial || rules.place != value.place) return check_place_value(value, config, detect_only, verdict);
  ValueViews views(value);
  for (std::size_t i = 0; i < rules.count; ++i) {
    if (rule_matches(*rules.rules[i], views, value.place)) {
      return refused(value, rules.rules[i], i < rules.file_count, detect_only, verdict);
    }
  }
  return PlaceOutcome::pass;
}

namespace {

PlaceOutcome refused(const PlaceValue& value, const RuleEntry* rule, bool file_rule, bool detect_only,
                     PlaceVerdict& verdict) {
  rule->hits.fetch_add(1, std::memory_order_relaxed);
  verdict.outcome = detect_only ? PlaceOutcome::detect : PlaceOutcome::refuse;
  verdict.rule = rule;
  verdict.place = value.place;
  // The rule as the target's reason names it; the place beside it.
  if (file_rule) {
    std::snprintf(verdict.reason, sizeof verdict.reason, "%s", "FILE_TYPE");
  } else {
    std::snprintf(verdict.reason, sizeof verdict.reason, "BASIC:%s", rule->name.c_str());
  }
  format_place(verdict.place_text, sizeof verdict.place_text, value.place, value.name);
  return verdict.outcome;
}

}  // namespace

void refuse_in_place(const PlaceVerdict& place_verdict, Verdict& verdict) {
  refuse(verdict, 403, "%s", place_verdict.reason);
  verdict.rule = place_verdict.rule;
  std::memcpy(verdict.place, place_verdict.place_text, sizeof verdict.place);
}

PlaceSet places_in_force(const SiteConfig& config) {
  PlaceSet places = 0;
  if (config.file_filter_enable == 1) {
    for (const RuleEntry& rule : list_entries<RuleEntry>(config.file_rules)) {
      if (rule.status == 1) places |= rule.places;
    }
  }
  for (const RuleEntry& rule : list_entries<RuleEntry>(config.basic_rules)) {
    if (rule.status == 1) places |= rule.places;
  }
  return places;
}

BodySink body_check_sink(BodyCheck& check) { return BodySink{&check_body_value, &check}; }

PlaceOutcome check_cookie_header(Span header_value, SiteConfig& config, bool detect_only, PlaceVerdict& verdict,
                                 const PlaceRules* rules) {
  while (!header_value.empty()) {
    const std::size_t end = header_value.find(';');
    const Span pair = trim_blanks(header_value.substr(0, end));
    header_value.remove_prefix(end == Span::npos ? header_value.size() : end + 1);
    if (pair.empty()) continue;
    PlaceValue v;
    v.place = Place::cookies;
    v.form_encoded = true;
    const std::size_t equals = pair.find('=');
    if (equals == Span::npos) {
      v.value = pair;
    } else {
      v.name = trim_blanks(pair.substr(0, equals));
      v.value = trim_blanks(pair.substr(equals + 1));
    }
    if (v.value.empty()) continue;
    const PlaceOutcome outcome = rules != nullptr ? check_place_value(v, *rules, config, detect_only, verdict)
                                                  : check_place_value(v, config, detect_only, verdict);
    if (outcome != PlaceOutcome::pass) return outcome;
  }
  return PlaceOutcome::pass;
}

bool header_is_inspected(Span name) {
  for (const Span excluded : {Span("content-length"), Span("transfer-encoding"), Span("cookie"), Span("authorization")}) {
    if (equals_lower(name, excluded)) return false;
  }
  return true;
}

PlaceOutcome check_header(Span name, Span value, SiteConfig& config, bool detect_only, PlaceVerdict& verdict,
                          const PlaceRules* rules) {
  if (!header_is_inspected(name) || value.empty()) return PlaceOutcome::pass;
  PlaceValue v;
  v.place = Place::headers;
  v.name = name;
  v.value = value;
  return rules != nullptr ? check_place_value(v, *rules, config, detect_only, verdict)
                          : check_place_value(v, config, detect_only, verdict);
}

}  // namespace bastivo
