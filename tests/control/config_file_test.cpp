// The console's configuration file: what a first start is given, the saves
// and the save that ends a wizard run.
#include "control/config_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_xml.h"
#include "rules/rule_entry.h"
#include "tests/control/loaded_config.h"

namespace bastivo {
namespace {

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
  EXPECT_EQ(test::read_file(dir.file("a/config.xml")).value_or(""),
            "<?xml version=\"1.0\"?><site name=\"default\"/>\n");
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

using ConfigFile = test::LoadedConfig;

TEST_F(ConfigFile, WizardRunCountsSavesAndLogs) {
  EXPECT_GT(finish_wizard_run(true), 0);
  {
    Reloaded saved;
    reload(saved);
    EXPECT_EQ(saved.config.start_count, 2u);
  }
  // After a failed load the file is never written, but the run still counts
  // and is logged.
  const std::string file = dir.read("config.xml");
  EXPECT_EQ(finish_wizard_run(false), -1);
  EXPECT_EQ(site_config().start_count, 3u);
  EXPECT_EQ(dir.read("config.xml"), file);
  const std::string log = operation_log();
  EXPECT_EQ(log.find("[ Wizard ] [ my shop ]"), log.find("[ Wizard ]"));
  EXPECT_NE(log.find("[ Wizard ]", log.find("[ Wizard ]") + 1), std::string::npos) << log;
}

TEST_F(ConfigFile, SaveReportsAFileThatCannotBeWritten) {
  site_config().config_path = dir.file("missing/config.xml");
  EXPECT_EQ(save_configuration(), -1);
  EXPECT_FALSE(test::path_exists(dir.file("missing")));
}

}  // namespace
}  // namespace bastivo
