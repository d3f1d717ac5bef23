// Learning the site profile from the trusted address's requests. This runs
// inside the request check on the engine thread, whose caller already holds
// config.mutex, so nothing here locks.
#include "checks/learning.h"

#include <memory>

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

int classify_value(ProfileParameter& parameter) {
  for (const char* pattern : kValueClasses) {
    if (match_once(pattern, parameter.value.data(), parameter.value.size()) == 0) {
      return make_test(pattern, parameter.test);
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

int learn_static(const RequestFacts& facts, ListLink& list) {
  if (!learnable(facts)) return -1;
  if (find_static_request(list, facts.method, facts.target) != nullptr) return -1;
  auto entry = std::make_unique<ProfileRequest>();
  entry->action = 0;  // a learned static request is recorded as "deny"
  entry->method = facts.method;
  entry->uri = facts.target;
  list_append(list, *entry.release());
  return 0;
}

int learn_dynamic(const RequestFacts& facts, ListLink& list) {
  if (!learnable(facts)) return -1;
  Span path = facts.target.substr(0, facts.target.find('?'));
  if (find_dynamic_request(list, facts.method, path) != nullptr) return -1;
  auto entry = std::make_unique<ProfileRequest>();
  entry->method = facts.method;
  entry->uri = facts.target;
  entry->path = path;
  entry->has_path = true;
  parse_query(facts, *entry);
  list_append(list, *entry.release());
  return 0;
}

int learn_request(const RequestFacts& facts, SiteConfig& config) {
  int result;
  if (config.dynamic_lrn_enable && facts.target.find('?') != Span::npos) {
    result = learn_dynamic(facts, config.dynamic_profile);
  } else if (config.static_lrn_enable) {
    result = learn_static(facts, config.static_profile);
  } else {
    return 1;
  }
  // A failed write keeps the entry in memory; the next learned request
  // writes the whole profile again.
  if (result == 0) profile_save(config);
  return result;
}

}  // namespace bastivo
