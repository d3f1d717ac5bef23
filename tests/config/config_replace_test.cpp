// A reload puts a configuration read aside into the running record: every
// stored setting of the new file, and nothing lost of what the engine
// gathered while it ran.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "config/config_replace.h"
#include "config/config_xml.h"
#include "config/profile.h"
#include "config/site_config.h"
#include "rules/dos_table.h"
#include "rules/rule_list.h"
#include "tests/config/full_document.h"
#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

using test::TempDir;

class ConfigReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ttl_ = get_ttl(); }
  void TearDown() override { set_ttl(saved_ttl_); }

  // A record of base_dir filled from xml.
  std::unique_ptr<SiteConfig> loaded(const std::string& xml) {
    auto config = std::make_unique<SiteConfig>();
    config_init(config.get(), dir_.path().c_str());
    EXPECT_TRUE(dir_.write("config.xml", xml));
    ConfigReport quiet;
    EXPECT_EQ(config_load("config.xml", *config, nullptr, &quiet), 0);
    return config;
  }

  // What config_save writes for config.
  std::string saved(SiteConfig& config) {
    EXPECT_GT(config_save(dir_.file("saved.xml").c_str(), config), 0);
    return dir_.read("saved.xml");
  }

  ConfigReplaced replace(SiteConfig& live, SiteConfig& fresh) {
    std::lock_guard lock(live.mutex);
    return config_replace(live, fresh);
  }

  TempDir dir_{"config-replace"};
  int saved_ttl_ = 5;
};

std::vector<std::string> names(const ListLink& list) {
  std::vector<std::string> out;
  for (const RuleEntry& e : list_entries<RuleEntry>(list)) out.push_back(e.name);
  return out;
}

const char kSmall[] = R"(<?xml version="1.0"?>
<site name="old" ip="10.0.0.1" port="81" listen_port="8001" drain_seconds="9">
 <policy type="static">
  <filter type="method"><rule keyword="GET" status="valid"/></filter>
  <filter type="basic"><rule name="old rule" keyword="old" status="valid" group="1"/></filter>
 </policy>
</site>
)";

// Whatever the file stores, the running record has after the reload: it
// saves exactly as a record loaded from that file at a start. The record
// handed in holds the previous rules afterwards.
TEST_F(ConfigReplaceTest, TheRunningRecordTakesEveryStoredSettingOfTheNewFile) {
  auto expected = loaded(test::kFullDocument);
  const std::string expected_text = saved(*expected);
  auto live = loaded(kSmall);
  auto fresh = loaded(test::kFullDocument);
  replace(*live, *fresh);
  EXPECT_EQ(saved(*live), expected_text);
  EXPECT_EQ(names(fresh->basic_rules), std::vector<std::string>{"old rule"});
  EXPECT_EQ(names(fresh->method_rules), std::vector<std::string>{"GET"});
  EXPECT_EQ(fresh->site_name, "old");
  EXPECT_EQ(fresh->drain_seconds, 9u);
}

// A backend given by name or by IPv6 address goes in and out with the
// address beside it, and so do the listening settings.
TEST_F(ConfigReplaceTest, TheBackendByNameAndWhereToListenAreReloaded) {
  auto live = loaded(kSmall);
  auto fresh = loaded(R"(<site ip="backend.internal" port="81" listen_port="80" listen_address="::" ssl="enable"
                               tls_port="8443" http_beside_tls="1" https_redirect="1"/>)");
  replace(*live, *fresh);
  EXPECT_EQ(live->site_host, "backend.internal");
  EXPECT_EQ(live->site_ip, 0u);
  EXPECT_EQ(live->listen_address, "::");
  EXPECT_EQ(live->tls_port, 8443);
  EXPECT_EQ(live->http_beside_tls, 1);
  EXPECT_EQ(live->https_redirect, 1);
  EXPECT_EQ(fresh->site_host, "");
  EXPECT_EQ(fresh->site_ip, 0x0A000001u);

  auto back = loaded(kSmall);
  replace(*live, *back);
  EXPECT_EQ(live->site_host, "");
  EXPECT_EQ(live->site_ip, 0x0A000001u);
  EXPECT_EQ(live->listen_address, "");
  EXPECT_EQ(live->tls_port, kDefaultTlsPort);
  EXPECT_EQ(back->site_host, "backend.internal");
}

// The DoS table's clients, the profile, the counts of requests each rule
// refused (by the rule's name), the current log files and the console's
// flags stay with the running record; the DoS settings are the file's.
TEST_F(ConfigReplaceTest, WhatTheEngineGatheredStays) {
  auto live = loaded(kSmall);
  auto fresh = loaded(R"(<?xml version="1.0"?>
<site name="new" ip="10.0.0.2" port="82" listen_port="8002">
 <policy type="static">
  <filter type="basic">
   <rule name="added" keyword="added" status="valid" group="1"/>
   <rule name="old rule" keyword="changed" status="valid" group="1"/>
  </filter>
 </policy>
 <policy type="dynamic"><file name="other-profile.xml"/></policy>
 <dos-protect enable="1"><ip max="9" damp="8" timeout="7"/></dos-protect>
 <log>
  <file type="access" name=" " enable="1"/>
  <file type="attack" name=" " enable="1"/>
  <file type="system" name="operation.log" enable="1"/>
 </log>
</site>
)");
  static_cast<RuleEntry*>(live->basic_rules.next)->hits.store(7);
  char reason[64];
  ASSERT_EQ(dos_count(*live->dos_table, IpAddress::v4(0x7F000001u), 100, reason, sizeof reason), 0);
  auto learned = std::make_unique<ProfileRequest>();
  learned->method = "GET";
  learned->uri = "/learned";
  ASSERT_TRUE(profile_append(live->static_profile, live->static_index, std::move(learned)));
  live->access_log = dir_.path() + "/logfiles/access/ac261217_090503.log";
  live->attack_log = dir_.path() + "/elsewhere/at261217_090503.log";
  live->system_log = dir_.path() + "/logfiles/old-operation.log";
  live->verbose = 1;
  live->modified = 1;
  const DosTable* table = live->dos_table.get();

  const ConfigReplaced replaced = replace(*live, *fresh);

  EXPECT_EQ(names(live->basic_rules), (std::vector<std::string>{"added", "old rule"}));
  const auto* added = static_cast<const RuleEntry*>(live->basic_rules.next);
  const auto* kept = static_cast<const RuleEntry*>(added->next);
  EXPECT_EQ(added->hits.load(), 0u);
  EXPECT_EQ(kept->hits.load(), 7u);
  EXPECT_EQ(kept->keyword, "changed");
  EXPECT_EQ(live->dos_table.get(), table);
  EXPECT_EQ(table->entries, 1u);
  EXPECT_EQ(table->max, 9u);
  EXPECT_EQ(table->damp, 8);
  EXPECT_EQ(table->timeout, 7);
  EXPECT_EQ(live->dos_enable, 1);
  EXPECT_EQ(list_length(live->static_profile), 1u);
  EXPECT_EQ(live->static_index.size(), 1u);
  // Learned before, to be written to the file now named.
  EXPECT_EQ(live->profile_file, dir_.path() + "/other-profile.xml");
  EXPECT_TRUE(live->profile_dirty);
  // The access log stays in its directory and goes on in its file; the
  // attack log moved, and so did the operation log.
  EXPECT_EQ(live->access_log, dir_.path() + "/logfiles/access/ac261217_090503.log");
  EXPECT_EQ(live->attack_log, dir_.path() + "/logfiles/attack/ ");
  EXPECT_TRUE(replaced.logs_moved);
  EXPECT_TRUE(replaced.system_log_moved);
  EXPECT_EQ(live->system_log, dir_.path() + "/logfiles/operation.log");
  EXPECT_EQ(live->verbose, 1);
  EXPECT_EQ(live->modified.load(), 1);
  EXPECT_EQ(live->site_name, "new");
  EXPECT_EQ(live->listen_port, 8002);
  EXPECT_EQ(live->drain_seconds, kDefaultDrainSeconds);

  // Nothing to move: the same file again changes no log.
  auto same = loaded(kSmall);
  auto again = loaded(kSmall);
  EXPECT_FALSE(replace(*same, *again).logs_moved);
}

}  // namespace
}  // namespace bastivo
