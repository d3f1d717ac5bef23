// Learning the site profile from the trusted address's requests. This runs
// inside the request check on an event loop, whose caller already holds
// config.mutex (shared) and config.learning_lock, so nothing here locks.
#include "checks/learning.h"

#include <iterator>
#include <memory>
#include <string>
#include <unordered_set>

#include "checks/request_facts.h"
#include "config/xml_file.h"
#include "rules/rule_list.h"

namespace bastivo {

namespace {

// Value classes, most specific first; the last matches every value.
constexpr const char* kValueClasses[] = {
    R"(^[0-9]+$)",
    R"(^[+-]?[0-9]+$)",
    R"(^[+-]?[0-9]+(\.[0-9]*)?([eE]-?[0-9]+)?$)",
    R"(^[a-zA-Z]+$)",
    R"(^[-]?[0-9]{4,}(-[0-9]{2}){2}(Z|[+-][0-9]{2}:[0-9]{2})?$)",
    R"(^[0-9]{1,2}(:[0-9]{2}){2}(\.[0-9]*)(Z|[+-][0-9]{2}:[0-9]{2})?$)",
    R"(^([a-zA-Z0-9_-])+@([a-zA-Z0-9_-])+(\.[a-zA-Z0-9_-])+$)",
    R"(^[A-Za-z0-9]+$)",
    R"(\w+$)",
    R"(.*)",
};

// Longer methods are not learned (the stored field holds 11 characters).
constexpr std::size_t kLearnMethodMax = 9;

// A request whose method or target XML cannot carry (a control character
// other than tab, line feed and carriage return, or bytes that are not
// UTF-8, such as a Latin-1 target) is not learned: the profile file could
// not be written with it, now or after any later entry, or would hold a
// different request.
bool learnable(const RequestFacts& facts) {
  return facts.method.size() <= kLearnMethodMax && xml_can_carry(facts.method) && xml_can_carry(facts.target);
}

}  // namespace

namespace {

// The value classes compiled once per thread that learns, rather than once
// for every value.
struct ValueClasses {
  PatternCode code[std::size(kValueClasses)];
  MatchData data[std::size(kValueClasses)];
  ValueClasses() {
    for (std::size_t i = 0; i < std::size(kValueClasses); ++i) pattern_compile(kValueClasses[i], code[i], data[i]);
  }
};

}  // namespace

int classify_value(ProfileParameter& parameter) {
  thread_local ValueClasses classes;
  for (std::size_t i = 0; i < std::size(kValueClasses); ++i) {
    if (!classes.code[i]) continue;
    if (pattern_run(classes.code[i].get(), classes.data[i].get(), parameter.value.data(), parameter.value.size()) >= 0) {
      return make_test(kValueClasses[i], parameter.test);
    }
  }
  return -1;
}

void parse_query(const RequestFacts& facts, ProfileRequest& entry) {
  Span query = facts.query;
  std::size_t at = 0;
  for (;;) {
    std::size_t equals = query.find('=', at);
    if (equals == Span::npos) return;
    // Everything up to the '=' is the name, so a pair without '=' before it
    // becomes part of this name, '&' and all.
    std::size_t amp = query.find('&', equals + 1);
    Span value = query.substr(equals + 1, amp == Span::npos ? Span::npos : amp - equals - 1);
    auto parameter = std::make_unique<ProfileParameter>();
    parameter->name = query.substr(at, equals - at);
    parameter->value = value;
    if (classify_value(*parameter) == 0) list_append(entry.parameters, *parameter.release());
    if (amp == Span::npos) return;
    at = amp + 1;
  }
}

int learn_static(const RequestFacts& facts, ListLink& list, std::unordered_set<std::string>& index) {
  if (!learnable(facts)) return -1;
  if (index.count(profile_key(facts.method, facts.target)) != 0) return -1;
  auto entry = std::make_unique<ProfileRequest>();
  entry->action = 0;  // a learned static request is recorded as "deny"
  entry->method = facts.method;
  entry->uri = facts.target;
  return profile_append(list, index, std::move(entry)) ? 0 : -1;
}

int learn_dynamic(const RequestFacts& facts, ListLink& list, std::unordered_set<std::string>& index) {
  if (!learnable(facts)) return -1;
  Span path = facts.target.substr(0, facts.target.find('?'));
  if (index.count(profile_key(facts.method, path)) != 0) return -1;
  auto entry = std::make_unique<ProfileRequest>();
  entry->method = facts.method;
  entry->uri = facts.target;
  entry->path = path;
  entry->has_path = true;
  parse_query(facts, *entry);
  return profile_append(list, index, std::move(entry)) ? 0 : -1;
}

int learn_request(const RequestFacts& facts, SiteConfig& config) {
  int result;
  if (config.dynamic_lrn_enable && facts.target.find('?') != Span::npos) {
    result = learn_dynamic(facts, config.dynamic_profile, config.dynamic_index);
  } else if (config.static_lrn_enable) {
    result = learn_static(facts, config.static_profile, config.static_index);
  } else {
    return 1;
  }
  // Written by profile_flush, off the engine thread and without the lock
  // over the disk, about once a second and when the engine stops.
  if (result == 0) config.profile_dirty = true;
  return result;
}

}  // namespace bastivo
