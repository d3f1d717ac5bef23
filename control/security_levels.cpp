/*
 * Sets the status of each basic rule by whether its group belongs to the chosen level.
 */
#include "control/security_levels.h"

#include "control/config_access.h"
#include "rules/rule_entry.h"

namespace bastivo {

bool level_has_group(SecurityLevel level, int group) {
  switch (level) {
    case SecurityLevel::High: return group >= 1 && group <= 7;
    case SecurityLevel::Normal: return group == 1 || group == 2 || group == 5 || group == 6;
    case SecurityLevel::Low: return group == 1 || group == 6;
    case SecurityLevel::Custom: break;
  }
  return false;
}

void apply_security_level(SecurityLevel level) {
  // Without this return Custom would switch off every basic rule, because level_has_group is false
  // for it whatever the group.
  if (level == SecurityLevel::Custom) return;
  with_config([level](SiteConfig& config) {
    for (RuleEntry& rule : list_entries<RuleEntry>(config.basic_rules)) {
      rule.status = level_has_group(level, rule.group) ? 1 : 0;
    }
  });
}

}  // namespace bastivo
