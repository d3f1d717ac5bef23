// The process's configuration loaded from a real config.xml in a temporary
// base directory, and released again, for tests of the control calls.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/config_xml.h"
#include "config/site_config.h"
#include "control/operation_log.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace bastivo::test {

// Two methods, two buffer limits, two file types, three groups (ids 1, 2 and
// 8) and one basic rule in each group but 2, which has two.
inline std::string sample_filters() {
  return "  <filter type=\"method\">\n"
         "   <rule keyword=\"GET\" status=\"valid\" description=\"read\"/>\n"
         "   <rule keyword=\"POST\" status=\"invalid\"/>\n"
         "  </filter>\n"
         "  <filter type=\"buffer\">\n"
         "   <rule name=\"Url\" status=\"valid\" description=\"target\" length=\"100\"/>\n"
         "   <rule name=\"Cookie\" status=\"invalid\" length=\"50\"/>\n"
         "  </filter>\n"
         "  <filter type=\"group\">\n"
         "   <rule name=\"SQL\" status=\"valid\" id=\"1\"/>\n"
         "   <rule name=\"XSS\" status=\"valid\" id=\"2\"/>\n"
         "   <rule name=\"Other\" status=\"valid\" id=\"8\"/>\n"
         "  </filter>\n"
         "  <filter type=\"file\" enable=\"1\">\n"
         "   <rule name=\".bak\" keyword=\"\\.bak$\" status=\"valid\" description=\"backup\"/>\n"
         "   <rule name=\".mdb\" keyword=\"\\.mdb$\" status=\"invalid\"/>\n"
         "  </filter>\n"
         "  <filter type=\"basic\">\n"
         "   <rule name=\"union\" keyword=\"union\" status=\"invalid\" group=\"1\"/>\n"
         "   <rule name=\"script\" keyword=\"&lt;script\" status=\"invalid\" group=\"2\"/>\n"
         "   <rule name=\"onload\" keyword=\"onload=\" status=\"valid\" group=\"2\"/>\n"
         "   <rule name=\"probe\" keyword=\"/probe\" status=\"valid\" group=\"8\"/>\n"
         "  </filter>\n";
}

class LoadedConfig : public ::testing::Test {
 protected:
  void SetUp() override {
    options.site_name = "my shop";
    options.system_log = true;
    options.static_filters = sample_filters();
    dir.make_dir("logfiles/access");
    dir.make_dir("logfiles/attack");
    load();
  }

  void TearDown() override {
    operation_log_close();
    config_free(&site_config());
  }

  // Writes config.xml from options and loads it into the process's record.
  void load() {
    config_free(&site_config());
    ASSERT_TRUE(dir.write("config.xml", firewall_config_xml(options)));
    config_init(&site_config(), dir.path().c_str());
    config_load("config.xml", site_config());
  }

  // Loads what the file now holds into a record of its own.
  struct Reloaded {
    SiteConfig config;
    ~Reloaded() { config_free(&config); }
  };
  void reload(Reloaded& out) const {
    config_init(&out.config, dir.path().c_str());
    config_load("config.xml", out.config);
  }

  std::string operation_log() const { return read_file(dir.file("logfiles/operation.log")).value_or(""); }

  TempDir dir;
  FirewallOptions options;
};

}  // namespace bastivo::test
