// The console's helpers: log directories on real file systems, the
// operation log entry, the address readers, the security levels and the
// saves that end a wizard run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "control/console_support.h"
#include "control/rule_edits.h"
#include "rules/rule_entry.h"
#include "tests/control/loaded_config.h"

namespace bastivo {
namespace {

using test::TempDir;

// A path that is missing or cannot be examined counts as no directory.
bool is_dir(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

TEST(LogDirectories, MadeFreshAndKeptWhenPresent) {
  TempDir base;
  ASSERT_EQ(create_log_directories(base.path()), 0);
  EXPECT_TRUE(is_dir(base.file("logfiles/access")));
  EXPECT_TRUE(is_dir(base.file("logfiles/attack")));

  // Again over the existing tree: nothing is lost.
  ASSERT_TRUE(base.write("logfiles/access/ac2026121800.log", "line\n"));
  EXPECT_EQ(create_log_directories(base.path()), 0);
  EXPECT_EQ(base.read("logfiles/access/ac2026121800.log"), "line\n");

  // A missing sub-directory of an existing tree is made.
  ASSERT_TRUE(test::remove_tree(base.file("logfiles/attack")));
  EXPECT_EQ(create_log_directories(base.path()), 0);
  EXPECT_TRUE(is_dir(base.file("logfiles/attack")));
}

// Each case puts a plain file at another step of the creation: the top directory, access, then
// attack.
TEST(LogDirectories, FilesWhereDirectoriesBelongFail) {
  TempDir top_is_file;
  ASSERT_TRUE(top_is_file.write("logfiles", "x"));
  EXPECT_EQ(create_log_directories(top_is_file.path()), -1);

  TempDir access_is_file;
  ASSERT_TRUE(access_is_file.write("logfiles/access", "x"));
  EXPECT_EQ(create_log_directories(access_is_file.path()), -1);
  // access comes first: attack is not reached.
  EXPECT_FALSE(test::path_exists(access_is_file.file("logfiles/attack")));

  TempDir attack_is_file;
  ASSERT_TRUE(attack_is_file.write("logfiles/attack", "x"));
  EXPECT_EQ(create_log_directories(attack_is_file.path()), -1);

  TempDir parent;
  // The base directory itself must exist already; it is not created.
  EXPECT_EQ(create_log_directories(parent.file("missing")), -1);
}

TEST(LogDirectories, PathsReachingTheTextLimitFail) {
  TempDir base;
  // A base directory whose name makes base/logfiles/access exactly n bytes.
  auto base_for = [&](std::size_t n) {
    // The added name is n less these parts and less the digits of n. For 259 the directory has 243
    // characters, and the 16 of /logfiles/access bring it to 259. The digits also give each call a
    // directory of its own. The temporary path must be short enough that the subtraction below
    // does not wrap.
    const std::size_t fixed = base.path().size() + std::string("/d/").size() + std::string("/logfiles/access").size();
    std::string dir = base.path() + "/d" + std::to_string(n) + "/";
    dir += std::string(n - fixed - std::to_string(n).size(), 'x');
    EXPECT_TRUE(test::make_dirs(dir));
    return dir;
  };
  // 259 is the longest path accepted. /logfiles/attack is as long as /logfiles/access, so both
  // fit.
  const std::string fits = base_for(259);
  EXPECT_EQ(create_log_directories(fits), 0);
  EXPECT_TRUE(is_dir(fits + "/logfiles/attack"));

  // Here /logfiles alone would still fit, at 253 characters. That it is absent afterwards shows
  // the longer paths are measured before the first directory is made.
  const std::string too_long = base_for(260);
  EXPECT_EQ(create_log_directories(too_long), -1);
  // Refused before anything was made.
  EXPECT_FALSE(test::path_exists(too_long + "/logfiles"));

  // The length must also be refused when logfiles already exists and only the directories below it
  // are to be made.
  const std::string existing = base_for(262);
  ASSERT_TRUE(test::make_dirs(existing + "/logfiles"));
  EXPECT_EQ(create_log_directories(existing), -1);
  EXPECT_FALSE(test::path_exists(existing + "/logfiles/access"));
}

TEST(AddressText, SettingsPageRule) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t address;
  };
  const Case cases[] = {
      {"192.168.1.10", true, 0xC0A8010A},
      {"0.0.0.0", true, 0},
      {"255.255.255.255", true, 0xFFFFFFFF},
      {"010.001.000.009", true, 0x0A010009},  // leading zeros read as decimal
      {"192.168.1", false, 0},                // three numbers
      {"192.168.1.256", false, 0},            // above 255
      {"192.168..10", false, 0},              // an empty number
      {"192.168.1.1a", false, 0},             // a letter
      {"a92.168.1.1", false, 0},
      {"1.2.3.4.5", false, 0},
      {"192.168.100.1000", false, 0},  // 16 characters
      {"1.2.3.", false, 0},
      {".1.2.3", false, 0},
      {"1.2.3.4 ", false, 0},
      {"1.2.34", false, 0},  // too short
      {"", false, 0},
  };
  for (const Case& c : cases) {
    uint32_t address = 77;
    EXPECT_EQ(parse_ipv4_text(c.text, address), c.ok) << c.text;
    EXPECT_EQ(address, c.ok ? c.address : 77u) << c.text;
  }
}

// The engine listens on every address of the machine: a backend at any of
// them, at the public port (443 with SSL on), is the firewall itself.
TEST(AddressText, BackendThatIsTheFirewallItself) {
  struct Case {
    uint32_t address;
    uint16_t port;
    uint16_t listen_port;
    bool ssl;
    bool itself;
  };
  const Case cases[] = {
      {0x7F000001, 8000, 8000, false, true},   // 127.0.0.1
      {0x7F000102, 8000, 8000, false, true},   // 127.0.1.2: all of 127/8 is this machine
      {0x7F000001, 8080, 8000, false, false},  // the usual backend beside it
      {0x7F000001, 443, 8000, true, true},     // with SSL the engine listens at 443
      {0x7F000001, 8000, 8000, true, false},
      {0x0A0B0C0D, 8000, 8000, false, false},  // 10.11.12.13: not an address of this machine
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backend_is_firewall(c.address, c.port, c.listen_port, c.ssl), c.itself) << c.address << ":" << c.port;
  }
}

// A directory without config.xml is given one: the first default that can
// be read, else the built-in one; a file that is there, even a broken one,
// is the user's and stays.
TEST(SeedConfiguration, FirstDefaultElseBuiltInNeverOverAFile) {
  test::TempDir dir;
  ASSERT_TRUE(dir.make_dir("defaults"));
  ASSERT_TRUE(dir.write("defaults/config.xml", "<?xml version=\"1.0\"?><site name=\"default\"/>\n"));
  const std::vector<std::string> defaults = {"/nonexistent/config.xml", dir.file("defaults/config.xml")};
  dir.make_dir("a");
  EXPECT_EQ(seed_configuration(dir.file("a"), defaults), 1);
  EXPECT_EQ(test::read_file(dir.file("a/config.xml")).value_or(""), "<?xml version=\"1.0\"?><site name=\"default\"/>\n");
  ASSERT_TRUE(dir.write("a/config.xml", "broken"));
  EXPECT_EQ(seed_configuration(dir.file("a"), defaults), 0);
  EXPECT_EQ(test::read_file(dir.file("a/config.xml")).value_or(""), "broken");

  // No default to be read: the built-in configuration, which loads with
  // GET, POST and HEAD allowed and the wizard still to run.
  dir.make_dir("b");
  EXPECT_EQ(seed_configuration(dir.file("b"), {"/nonexistent/config.xml"}), 1);
  SiteConfig config;
  config_init(&config, dir.file("b").c_str());
  std::string problem;
  ASSERT_EQ(config_load("config.xml", config, &problem), 0) << problem;
  std::vector<std::string> allowed;
  for (const RuleEntry& rule : list_entries<RuleEntry>(config.method_rules)) {
    if (rule.status == 1) allowed.push_back(rule.name);
  }
  EXPECT_EQ(allowed, (std::vector<std::string>{"GET", "POST", "HEAD"}));
  EXPECT_EQ(config.start_count, 0u);
  EXPECT_EQ(config.attack_log_enable, 1);
  config_free(&config);

  // A directory that cannot be written is told.
  EXPECT_EQ(seed_configuration(dir.file("missing/deeper"), defaults), -1);
}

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
    // The range goes past both ends, so 0, negative ids and ids from 8 up are shown to belong to
    // no level. Groups are collected in ascending order, which the lists above must follow.
    for (int group = -1; group <= 12; ++group) {
      if (level_has_group(c.level, group)) in.push_back(group);
    }
    EXPECT_EQ(in, c.groups) << static_cast<int>(c.level);
  }
}

using ConsoleSupport = test::LoadedConfig;

// Statuses come in list order, so a position in the result is the index set_rule_status takes.
std::vector<int> statuses(RuleList list) {
  std::vector<int> out;
  for (const RuleRow& row : rule_rows(list)) out.push_back(row.status);
  return out;
}

TEST_F(ConsoleSupport, LevelsSwitchOnlyTheBasicRules) {
  // Basic rules: union (group 1), script and onload (2), probe (8).
  const std::vector<int> methods = statuses(RuleList::Methods);
  const std::vector<int> buffers = statuses(RuleList::Buffers);
  const std::vector<int> files = statuses(RuleList::FileTypes);
  apply_security_level(SecurityLevel::High);
  // probe is in group 8, which even High does not hold, so it is out of force here.
  EXPECT_EQ(statuses(RuleList::Basic), (std::vector<int>{1, 1, 1, 0}));
  apply_security_level(SecurityLevel::Low);
  // A level also switches off the rules outside its groups: script and onload were on under High
  // and are off now.
  EXPECT_EQ(statuses(RuleList::Basic), (std::vector<int>{1, 0, 0, 0}));
  apply_security_level(SecurityLevel::Normal);
  EXPECT_EQ(statuses(RuleList::Basic), (std::vector<int>{1, 1, 1, 0}));
  // Puts probe in force by hand, a state no other level gives. Custom holds no groups, yet it must
  // leave the rules as they are instead of switching them all off.
  set_rule_status(RuleList::Basic, 3, 1);
  apply_security_level(SecurityLevel::Custom);
  EXPECT_EQ(statuses(RuleList::Basic), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(statuses(RuleList::Methods), methods);
  EXPECT_EQ(statuses(RuleList::Buffers), buffers);
  EXPECT_EQ(statuses(RuleList::FileTypes), files);
  EXPECT_EQ(statuses(RuleList::Groups), (std::vector<int>{1, 1, 1}));
}

TEST_F(ConsoleSupport, OperationEntryCarriesTheSiteNameWhole) {
  write_operation_entry("BasicSetting");
  write_operation_entry("LogOptions");
  const std::string log = operation_log();
  // The site name contains a space and must not be cut there. The leading bracket closes the time
  // field before it.
  EXPECT_NE(log.find("] [ System ] [ BasicSetting ] [ my shop ]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] [ System ] [ LogOptions ] [ my shop ]\n"), std::string::npos) << log;
  // rfind from position 0 can match only at the very start, so the log begins with an entry.
  EXPECT_EQ(log.rfind("[ ", 0), 0u);
}

TEST_F(ConsoleSupport, WizardRunCountsSavesAndLogs) {
  EXPECT_GT(finish_wizard_run(true), 0);
  {
    Reloaded saved;
    reload(saved);
    // The count read back from the file is already the raised one, so it has to be raised before
    // the save.
    EXPECT_EQ(saved.config.start_count, 2u);
  }
  // After a failed load the file is never written, but the run still counts
  // and is logged.
  const std::string file = dir.read("config.xml");
  // The run raises the count in memory from 2 to 3, while the file keeps its 2.
  EXPECT_EQ(finish_wizard_run(false), -1);
  EXPECT_EQ(site_config().start_count, 3u);
  EXPECT_EQ(dir.read("config.xml"), file);
  const std::string log = operation_log();
  // Equal positions mean the first Wizard entry carries the site name. Were there no entry, both
  // searches would fail alike and this would pass; the next check, which wants a second entry,
  // catches that.
  EXPECT_EQ(log.find("[ Wizard ] [ my shop ]"), log.find("[ Wizard ]"));
  EXPECT_NE(log.find("[ Wizard ]", log.find("[ Wizard ]") + 1), std::string::npos) << log;
}

TEST_F(ConsoleSupport, SaveReportsAFileThatCannotBeWritten) {
  // The parent directory does not exist. The save must report the failure and not create it.
  site_config().config_path = dir.file("missing/config.xml");
  EXPECT_EQ(save_configuration(), -1);
  EXPECT_FALSE(test::path_exists(dir.file("missing")));
}

}  // namespace
}  // namespace bastivo
