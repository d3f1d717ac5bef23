// Learning the site profile from the trusted address's requests.
#pragma once

#include <string>
#include <unordered_set>

#include "base/list.h"
#include "checks/request_facts.h"
#include "config/profile.h"
#include "config/site_config.h"

namespace bastivo {

// Tries the value classes in order on the parameter's value and attaches the
// first that matches. Returns 0 when a class matched, -1 otherwise.
int classify_value(ProfileParameter& parameter);

// Splits the request's query into name and value pairs and appends the ones
// that classify to entry.parameters.
void parse_query(const RequestFacts& facts, ProfileRequest& entry);

// Append an entry for the request to a static list (method and whole
// target, action deny) or a dynamic list (method, target, path before the
// first '?', the query's parameters). Return 0 when they added an entry, -1
// when they added nothing: the method is longer than 9 characters, the
// method or target holds what XML cannot carry (a control character, bytes
// that are not UTF-8), or an entry with the same method and target (static)
// or path (dynamic) exists.
// index holds the list's keys (profile_key); a learned entry's key is added.
int learn_static(const RequestFacts& facts, ListLink& list, std::unordered_set<std::string>& index);
int learn_dynamic(const RequestFacts& facts, ListLink& list, std::unordered_set<std::string>& index);

// Learns one request of the trusted address into the profile and marks the
// profile dirty when an entry was added (profile_flush writes it).
// Returns 0 when an entry was added, non-zero otherwise (also when both
// learning switches are off). The caller holds config.mutex.
int learn_request(const RequestFacts& facts, SiteConfig& config);

}  // namespace bastivo
