// The checks that decide whether a request may pass.
#pragma once

#include <cstdint>

#include "checks/request_facts.h"
#include "checks/verdict.h"
#include "config/site_config.h"
#include "rules/rule_entry.h"

namespace bastivo {

// The entry point, once per request head. Returns 0 to let the request pass
// and 1 to refuse it; a refusal fills verdict with its status (600, or 429
// as the configuration chooses, when DoS protection refused; 403
// otherwise), its reason and the rule that made it.
// The caller holds config.mutex.
int check_request(const RequestFacts& facts, SiteConfig& config, int64_t now, Verdict& verdict);

// DoS protection for one request of address at time now, against the
// configuration's DoS table (an IPv6 client counted with its /64). Returns
// 0 to let the request pass (also while the record has no table) and -1 to
// refuse it, with verdict filled. The caller holds config.mutex.
int dos_check(const IpAddress& address, SiteConfig& config, int64_t now, Verdict& verdict);

// The four rule checks in order: the method and buffer checks, the file
// type check (while file_filter_enable is 1) and the keyword check, then
// the rules of the query's names. 1 at the first that refuses, with verdict
// filled (its rule null when the refusal names none: the method check; its
// place set when a rule refused a name), else 0. The file type and keyword
// checks match the target of every method the method check lets through.
int check_rules(const RequestFacts& facts, SiteConfig& config, Verdict& verdict);

// Each returns 0 to pass the request on and -1 to refuse it, with verdict
// filled. The file type and keyword checks read the views of the target
// (checks/target_views.h), which check_rules makes once for both.
class TargetViews;
int check_method(const RequestFacts& facts, SiteConfig& config, Verdict& verdict);
int check_buffer(const RequestFacts& facts, SiteConfig& config, Verdict& verdict);
int check_file_type(const RequestFacts& facts, SiteConfig& config, TargetViews& views, Verdict& verdict);
int check_basic(const RequestFacts& facts, SiteConfig& config, TargetViews& views, Verdict& verdict);

// Sets every rule's count of refused requests back to 0 (a run starts). The
// caller holds config.mutex.
void reset_rule_hits(SiteConfig& config);

}  // namespace bastivo
