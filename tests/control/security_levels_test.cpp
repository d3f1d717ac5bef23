// The wizard's security levels and what they switch.
#include "control/security_levels.h"

#include <gtest/gtest.h>

#include <vector>

#include "control/rule_edits.h"
#include "tests/control/loaded_config.h"

namespace bastivo {
namespace {

TEST(SecurityLevels, Groups) {
  struct Case {
    SecurityLevel level;
    std::vector<int> groups;
  };
  const Case cases[] = {
      {SecurityLevel::High, {1, 2, 3, 4, 5, 6, 7}},
      {SecurityLevel::Normal, {1, 2, 5, 6}},
      {SecurityLevel::Low, {1, 6}},
      {SecurityLevel::Custom, {}},
  };
  for (const Case& c : cases) {
    std::vector<int> in;
    // Runs past both ends of the groups in use, so that a level claiming -1, 0 or anything from 8
    // to 12 fails too.
    for (int group = -1; group <= 12; ++group) {
      if (level_has_group(c.level, group)) in.push_back(group);
    }
    EXPECT_EQ(in, c.groups) << static_cast<int>(c.level);
  }
}

using SecurityLevelsOfAConfiguration = test::LoadedConfig;

std::vector<int> statuses(RuleList list) {
  std::vector<int> out;
  for (const RuleRow& row : rule_rows(list)) out.push_back(row.status);
  return out;
}

TEST_F(SecurityLevelsOfAConfiguration, LevelsSwitchOnlyTheBasicRules) {
  // Basic rules: union (group 1), script and onload (2), probe (8).
  const std::vector<int> methods = statuses(RuleList::Methods);
  const std::vector<int> buffers = statuses(RuleList::Buffers);
  const std::vector<int> files = statuses(RuleList::FileTypes);
  // Group 8 belongs to no level, so even High leaves probe switched off.
  apply_security_level(SecurityLevel::High);
  EXPECT_EQ(statuses(RuleList::Basic), (std::vector<int>{1, 1, 1, 0}));
  apply_security_level(SecurityLevel::Low);
  // Low has groups 1 and 6 only: union stays on, and the two rules of group 2 go off.
  EXPECT_EQ(statuses(RuleList::Basic), (std::vector<int>{1, 0, 0, 0}));
  apply_security_level(SecurityLevel::Normal);
  EXPECT_EQ(statuses(RuleList::Basic), (std::vector<int>{1, 1, 1, 0}));
  // Index 3 is probe, which the levels before left off. Custom has no groups, but applying it must
  // change nothing: treated like the other levels, it would turn all four rules off.
  set_rule_status(RuleList::Basic, 3, 1);
  apply_security_level(SecurityLevel::Custom);
  EXPECT_EQ(statuses(RuleList::Basic), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(statuses(RuleList::Methods), methods);
  EXPECT_EQ(statuses(RuleList::Buffers), buffers);
  EXPECT_EQ(statuses(RuleList::FileTypes), files);
  // The groups' own statuses stay on even where a level switched off the rules in them.
  EXPECT_EQ(statuses(RuleList::Groups), (std::vector<int>{1, 1, 1}));
}

}  // namespace
}  // namespace bastivo
