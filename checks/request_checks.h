// The checks that decide whether a request may pass.
#pragma once

#include <cstdint>

#include "checks/request_facts.h"
#include "config/site_config.h"
#include "rules/rule_entry.h"

namespace bastivo {

// The entry point, once per request head. Returns 0 to let the request pass
// and 1 to refuse it; dos_flag is set to 1 when DoS protection refused, else
// 0. A refusal leaves its reason in config.deny_reason and, with
// refusing_rule, the entry that refused in it (null when none did: DoS
// protection, the method check). The caller holds config.mutex.
int check_request(const RequestFacts& facts, SiteConfig& config, int64_t now, int& dos_flag,
                  const RuleEntry** refusing_rule = nullptr);

// DoS protection for one request of address at time now, against the
// configuration's DoS table (an IPv6 client counted with its /64). Returns 0 to let the request pass (also while
// the record has no table) and -1 to refuse it, with the reason in
// config.deny_reason. The caller holds config.mutex.
int dos_check(const IpAddress& address, SiteConfig& config, int64_t now);

// The four rule checks in order; 1 at the first that refuses, else 0. With
// refusing_rule, also the entry that refused (null when none did, or when
// the refusal names no rule: the method check, a method neither GET nor
// POST).
int check_rules(const RequestFacts& facts, SiteConfig& config, const RuleEntry** refusing_rule = nullptr);

// Each returns 0 to pass the request on and -1 to refuse it.
int check_method(const RequestFacts& facts, SiteConfig& config);
int check_buffer(const RequestFacts& facts, SiteConfig& config);
int check_file_type(const RequestFacts& facts, SiteConfig& config);
int check_basic(const RequestFacts& facts, SiteConfig& config);

// Sets every rule's count of refused requests back to 0 (a run starts). The
// caller holds config.mutex.
void reset_rule_hits(SiteConfig& config);

}  // namespace bastivo
