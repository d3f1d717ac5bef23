// config.xml: reading, writing, the round trip between them, and that a
// failed save leaves the previous file as it was.
#include "base/ipv4.h"
#include "config/config_xml.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <atomic>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "rules/rule_list.h"
#include "tests/config/full_document.h"
#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

using test::kFullDocument;
using test::TempDir;

// The certificate, key and password file paths are built from the process's current directory, not
// from the base directory, so the tests need it to form the expected values. An empty string comes
// back when getcwd fails, for instance because the path and its terminator do not fit in 4096
// bytes; the expected path would then start at "/ssl/".
std::string working_directory() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) != nullptr ? buf : "";
}

// One rule list entry as plain values, so that whole lists compare at once.
struct Rule {
  std::string name;
  int status = 0;
  int value = 0;
  int group = 0;
  std::optional<std::string> description;
  std::string keyword;
  bool compiled = false;
  RuleView view = RuleView::raw;  // which view of the target the pattern reads
  bool operator==(const Rule&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Rule& r) {
  return os << "{" << r.name << " status=" << r.status << " value=" << r.value << " group=" << r.group
            << " description=" << (r.description ? *r.description : "(none)") << " keyword=" << r.keyword
            << (r.compiled ? " compiled" : "") << " view=" << static_cast<int>(r.view) << "}";
}

std::vector<Rule> rules(const ListLink& list) {
  std::vector<Rule> out;
  for (const RuleEntry& e : list_entries<RuleEntry>(list)) {
    out.push_back({e.name, e.status, e.value, e.group, e.description, e.keyword, e.code != nullptr, e.view});
  }
  return out;
}

// A record in its initial state. Tests take a new one between loads because a load leaves alone
// the fields its document does not mention, so values from an earlier document could hide a
// failure.
std::unique_ptr<SiteConfig> fresh_config(const std::string& base_dir) {
  auto config = std::make_unique<SiteConfig>();
  // An empty string stands for no base directory and is handed on as a null pointer.
  config_init(config.get(), base_dir.empty() ? nullptr : base_dir.c_str());
  return config;
}

// Every field that config.xml stores, plus the rule lists.
void expect_same_configuration(const SiteConfig& a, const SiteConfig& b) {
  EXPECT_EQ(a.site_name, b.site_name);
  EXPECT_EQ(a.site_url, b.site_url);
  EXPECT_EQ(a.site_ip, b.site_ip);
  EXPECT_EQ(a.site_port, b.site_port);
  EXPECT_EQ(a.listen_port, b.listen_port);
  EXPECT_EQ(a.start_count, b.start_count);
  EXPECT_EQ(a.ssl_enable, b.ssl_enable);
  EXPECT_EQ(a.server_certificate, b.server_certificate);
  EXPECT_EQ(a.server_key, b.server_key);
  EXPECT_EQ(a.ca_certificate, b.ca_certificate);
  EXPECT_EQ(rules(a.method_rules), rules(b.method_rules));
  EXPECT_EQ(rules(a.buffer_rules), rules(b.buffer_rules));
  EXPECT_EQ(rules(a.rule_groups), rules(b.rule_groups));
  EXPECT_EQ(rules(a.file_rules), rules(b.file_rules));
  EXPECT_EQ(rules(a.basic_rules), rules(b.basic_rules));
  EXPECT_EQ(a.file_filter_enable, b.file_filter_enable);
  EXPECT_EQ(a.detect_only, b.detect_only);
  EXPECT_EQ(a.get_body_allowed, b.get_body_allowed);
  EXPECT_EQ(a.max_connections_per_ip, b.max_connections_per_ip);
  EXPECT_EQ(a.max_tls_handshakes, b.max_tls_handshakes);
  EXPECT_EQ(a.static_lrn_enable, b.static_lrn_enable);
  EXPECT_EQ(a.dynamic_lrn_enable, b.dynamic_lrn_enable);
  EXPECT_EQ(a.static_enable, b.static_enable);
  EXPECT_EQ(a.dynamic_enable, b.dynamic_enable);
  EXPECT_EQ(a.trust_ip, b.trust_ip);
  EXPECT_EQ(a.profile_file, b.profile_file);
  EXPECT_EQ(a.auth_status, b.auth_status);
  EXPECT_EQ(a.auth_file, b.auth_file);
  EXPECT_EQ(a.dos_enable, b.dos_enable);
  EXPECT_EQ(a.dos_table->max, b.dos_table->max);
  EXPECT_EQ(a.dos_table->damp, b.dos_table->damp);
  EXPECT_EQ(a.dos_table->timeout, b.dos_table->timeout);
  EXPECT_EQ(a.dos_status, b.dos_status);
  EXPECT_EQ(a.metrics_enable, b.metrics_enable);
  EXPECT_EQ(a.metrics_address, b.metrics_address);
  EXPECT_EQ(a.metrics_port, b.metrics_port);
  EXPECT_EQ(a.real_ip_proxy_protocol, b.real_ip_proxy_protocol);
  EXPECT_EQ(a.real_ip_from, b.real_ip_from);
  EXPECT_EQ(a.access_log, b.access_log);
  EXPECT_EQ(a.attack_log, b.attack_log);
  EXPECT_EQ(a.system_log, b.system_log);
  EXPECT_EQ(a.access_log_enable, b.access_log_enable);
  EXPECT_EQ(a.attack_log_enable, b.attack_log_enable);
  EXPECT_EQ(a.system_log_enable, b.system_log_enable);
  EXPECT_EQ(a.access_log_format, b.access_log_format);
  EXPECT_EQ(a.attack_log_json, b.attack_log_json);
}

void expect_defaults(const SiteConfig& c) {
  EXPECT_EQ(c.site_name, "");
  EXPECT_EQ(c.site_url, "");
  EXPECT_EQ(c.site_ip, 0u);
  EXPECT_EQ(c.site_port, 0);
  EXPECT_EQ(c.listen_port, 0);
  EXPECT_EQ(c.start_count, 0u);
  EXPECT_EQ(c.ssl_enable, 0);
  EXPECT_TRUE(list_empty(c.method_rules));
  EXPECT_TRUE(list_empty(c.buffer_rules));
  EXPECT_TRUE(list_empty(c.rule_groups));
  EXPECT_TRUE(list_empty(c.file_rules));
  EXPECT_TRUE(list_empty(c.basic_rules));
  EXPECT_EQ(c.static_lrn_enable, 0);
  EXPECT_EQ(c.dynamic_lrn_enable, 0);
  EXPECT_EQ(c.trust_ip, IpAddress::v4(0u));
  EXPECT_EQ(c.profile_file, "");
  EXPECT_EQ(c.auth_status, 0);
  EXPECT_EQ(c.auth_file, "");
  EXPECT_EQ(c.dos_enable, 0);
  EXPECT_EQ(c.dos_table->max, 0u);
  EXPECT_EQ(c.access_log, "");
  EXPECT_EQ(c.system_log, "");
}

// Gives each test its own temporary base directory and a fresh record. The ttl is the one piece of
// state here that outlives a test, so it is saved before and put back after.
class ConfigXmlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ttl_ = get_ttl();
    // A known start value: a test that expects a refused document to leave the ttl alone compares
    // with this 5.
    set_ttl(5);
    config_ = fresh_config(dir_.path());
  }
  // Without this, a ttl set by one document would carry over into whatever test runs next in the
  // same process.
  void TearDown() override { set_ttl(saved_ttl_); }

  // Writes xml as the base directory's config.xml, loads it into config and
  // returns what the load wrote to standard error.
  std::string load(const std::string& xml, SiteConfig& config) {
    // Overwrites the config.xml of any earlier load in the same test, so only the latest document
    // is on disk.
    dir_.write("config.xml", xml);
    // GoogleTest allows one capture of a stream at a time, so a test must not call load while it
    // captures standard error itself; such tests call config_load directly. Capturing standard
    // output around load is fine.
    testing::internal::CaptureStderr();
    config_load("config.xml", config);
    return testing::internal::GetCapturedStderr();
  }
  // The common case, loading into the fixture's record. It does not replace the record first, so
  // consecutive calls build on each other unless the test assigns a fresh one.
  std::string load(const std::string& xml) { return load(xml, *config_); }

  // Loads a document whose root element carries attributes.
  SiteConfig& load_root(const std::string& attributes) {
    // Replacing the record keeps one attribute's value from surviving into the next call. It also
    // ends the life of the record that an earlier call returned, so callers read their field from
    // the reference at once.
    config_ = fresh_config(dir_.path());
    // The expectation of an empty text means this helper suits only attributes that load without a
    // message; a ttl outside the console's range, for example, would fail here.
    EXPECT_EQ(load("<site " + attributes + "/>"), "");
    return *config_;
  }

  // Declared before config_, so the directory exists before the record is made and is destroyed
  // after it.
  TempDir dir_{"config-xml"};
  std::unique_ptr<SiteConfig> config_;
  int saved_ttl_ = 5;
};

TEST_F(ConfigXmlTest, ReadsEveryElementOfAFullDocument) {
  EXPECT_EQ(load(kFullDocument), "");
  const SiteConfig& c = *config_;
  const std::string base = dir_.path();
  const std::string cwd = working_directory();
  EXPECT_EQ(c.config_path, base + "/config.xml");
  EXPECT_EQ(c.site_name, "Bücher 中文 & more");
  EXPECT_EQ(c.site_url, "shop.example");
  EXPECT_EQ(c.site_ip, 0xC0A80114u);
  EXPECT_EQ(c.site_port, 8080);
  EXPECT_EQ(c.listen_port, 8000);
  EXPECT_EQ(c.start_count, 3u);
  EXPECT_EQ(get_ttl(), 45);
  EXPECT_EQ(c.ssl_enable, 1);
  EXPECT_EQ(c.server_certificate, cwd + "/ssl/server.pem");
  EXPECT_EQ(c.server_key, cwd + "/ssl/server.key");
  EXPECT_EQ(c.ca_certificate, cwd + "/ssl/ca.pem");
  EXPECT_EQ(rules(c.method_rules), (std::vector<Rule>{{"GET", 1, 0, 0, "Fetch", "", false},
                                                      {"POST", 0, 0, 0, std::nullopt, "", false}}));
  EXPECT_EQ(rules(c.buffer_rules), (std::vector<Rule>{{"Url", 1, 1024, 0, "target", "", false},
                                                      {"Cookie", 0, 4096, 0, std::nullopt, "", false}}));
  EXPECT_EQ(rules(c.rule_groups), (std::vector<Rule>{{"SQL injection", 1, 1, 0, "SQL", "", false},
                                                     {"Cross-site scripting", 1, 2, 0, std::nullopt, "", false}}));
  EXPECT_EQ(c.file_filter_enable, 1);
  EXPECT_EQ(c.detect_only, 1);
  EXPECT_EQ(rules(c.file_rules),
            (std::vector<Rule>{{".exe", 1, 0, 0, "programs", "\\.exe$", true, RuleView::decoded},
                               {".bat", 0, 0, 0, std::nullopt, "\\.bat$", true}}));
  // The view's values are exact: any other text is the raw target, as in
  // files written before there was a choice.
  EXPECT_EQ(rules(c.basic_rules),
            (std::vector<Rule>{{"union select", 1, 0, 1, "q", "union.+select", true, RuleView::decoded},
                               {"script tag", 1, 0, 2, std::nullopt, "<script[^>]*>", true},
                               {"format", 1, 0, 2, std::nullopt, "%n", true, RuleView::both},
                               {"spelt", 1, 0, 2, std::nullopt, "%x", true},
                               {"sql grammar", 1, 0, 2, std::nullopt, "", false}}));
  EXPECT_EQ(c.static_lrn_enable, 1);
  EXPECT_EQ(c.dynamic_lrn_enable, 1);
  EXPECT_EQ(c.static_enable, 0);
  EXPECT_EQ(c.dynamic_enable, 1);
  EXPECT_EQ(c.trust_ip, IpAddress::v4(0x0A000009u));
  EXPECT_EQ(c.profile_file, base + "/profile.xml");
  EXPECT_EQ(c.auth_status, 1);
  EXPECT_EQ(c.auth_file, cwd + "/auth/passwd");
  EXPECT_EQ(c.dos_enable, 1);
  EXPECT_EQ(c.dos_table->max, 600u);
  EXPECT_EQ(c.dos_table->damp, 30);
  EXPECT_EQ(c.dos_table->timeout, 60);
  EXPECT_EQ(c.access_log, base + "/logfiles/access/ ");
  EXPECT_EQ(c.attack_log, base + "/logfiles/attack/ ");
  EXPECT_EQ(c.system_log, base + "/logfiles/operation.log");
  EXPECT_EQ(c.access_log_enable, 1);
  EXPECT_EQ(c.attack_log_enable, 0);
  EXPECT_EQ(c.system_log_enable, 1);
  EXPECT_EQ(c.real_ip_proxy_protocol, 1);
  std::vector<std::string> from;
  for (const IpNetwork& n : c.real_ip_from) from.push_back(network_text(n));
  EXPECT_EQ(from, (std::vector<std::string>{"127.0.0.1", "10.0.0.0/8", "2001:db8::/32"}));
}

TEST_F(ConfigXmlTest, DocumentsThatCannotBeUsedLeaveTheDefaultsAndSayWhy) {
  // One unusable file: what is on disk, the short text expected on standard error, and the fuller
  // sentence expected in the problem argument.
  struct Case {
    const char* what;
    std::optional<std::string> content;  // nullopt: no file at all
    const char* diagnostic;
    const char* problem;  // what follows "<path> cannot be used: "
  };
  // The last case is well-formed and holds a port and a rule, so it would leave visible traces in
  // the record if the root element were checked after reading instead of before.
  const Case cases[] = {
      {"missing file", std::nullopt, "Document not parsed successfully. \n", "it does not exist"},
      {"empty file", "", "Document not parsed successfully. \n", "line 1: Document is empty"},
      {"not well-formed", "<site name=\"x\">\n<policy>\n</site>", "Document not parsed successfully. \n",
       "line 3: Premature end of data in tag site line 1"},
      {"root config",
       R"(<config name="x" listen_port="80"><policy type="static"><filter type="method">)"
       R"(<rule keyword="GET" status="valid"/></filter></policy></config>)",
       "document of the wrong type, root node != site", "its root element is <config>, not <site>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new record for each case, so that expect_defaults judges this load alone.
    config_ = fresh_config(dir_.path());
    if (c.content) {
      dir_.write("config.xml", *c.content);
    } else {
      ::unlink(dir_.file("config.xml").c_str());
    }
    // A marker that must be overwritten; if the load left the argument alone, the comparison below
    // would show "untouched".
    std::string problem = "untouched";
    testing::internal::CaptureStderr();
    EXPECT_EQ(config_load("config.xml", *config_, &problem), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.diagnostic);
    EXPECT_EQ(problem, dir_.file("config.xml") + " cannot be used: " + c.problem);
    // The path is recorded even though the load failed, so the record still knows which file it
    // belongs to.
    EXPECT_EQ(config_->config_path, dir_.file("config.xml"));
    expect_defaults(*config_);
    EXPECT_EQ(get_ttl(), 5);
  }

  // A file the process may not read says so in the system's words (root
  // reads every file, so there is nothing to show then).
  if (::geteuid() != 0) {
    // A full document is used so that any value read in spite of the permissions would differ from
    // the defaults.
    dir_.write("config.xml", kFullDocument);
    ASSERT_EQ(::chmod(dir_.file("config.xml").c_str(), 0), 0);
    config_ = fresh_config(dir_.path());
    std::string problem;
    testing::internal::CaptureStderr();
    EXPECT_EQ(config_load("config.xml", *config_, &problem), -1);
    // The capture has to be ended before another one starts; the text itself is not compared in
    // this case.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(problem, dir_.file("config.xml") + " cannot be used: it cannot be read: Permission denied");
    expect_defaults(*config_);
  }

  // A document that loads empties the problem.
  dir_.write("config.xml", "<site/>");
  ::chmod(dir_.file("config.xml").c_str(), 0644);
  std::string problem = "left over";
  // Success is 0 and failure -1, and success clears the old text, so a caller can reuse one string
  // for several loads.
  EXPECT_EQ(config_load("config.xml", *config_, &problem), 0);
  EXPECT_EQ(problem, "");
}

TEST_F(ConfigXmlTest, WithoutBaseDirectoryPathsStartAtTheirOwnNames) {
  // The empty string becomes a null base directory, so there is nothing to put in front of
  // relative names.
  config_ = fresh_config("");
  dir_.write("elsewhere.xml", R"(<site><policy type="dynamic"><file name="profile.xml"/></policy>)"
                              R"(<log><file type="access" name="a" enable="1"/><file type="attack" name="b"/>)"
                              R"(<file type="system" name="op.log"/></log></site>)");
  // The file still lives in the temporary directory, so its complete path has to be passed; with
  // no base directory it is used as given.
  const std::string file = dir_.file("elsewhere.xml");
  config_load(file.c_str(), *config_);
  EXPECT_EQ(config_->config_path, file);
  // No leading slash appears: the base and its separator are left out together. The fixed parts
  // "logfiles/access/", "logfiles/attack/" and "logfiles/" remain, so the result is relative to
  // wherever the process runs.
  EXPECT_EQ(config_->profile_file, "profile.xml");
  EXPECT_EQ(config_->access_log, "logfiles/access/a");
  EXPECT_EQ(config_->attack_log, "logfiles/attack/b");
  EXPECT_EQ(config_->system_log, "logfiles/op.log");
}

TEST_F(ConfigXmlTest, RootAttributeConversions) {
  for (const char* text : {"8080", "0", "65535", "008080"}) {
    SCOPED_TRACE(text);
    const uint16_t port = static_cast<uint16_t>(std::stoi(text));
    EXPECT_EQ(load_root(std::string("port=\"") + text + "\"").site_port, port);
    EXPECT_EQ(load_root(std::string("listen_port=\"") + text + "\"").listen_port, port);
  }

  // The backend: IPv4 as inet_addr reads it; an IPv6 address or a host name
  // kept as written; anything else the broken address it always was.
  struct IpCase {
    const char* text;
    uint32_t address;
    const char* host;
  };
  const IpCase ips[] = {
      {"192.168.0.1", 0xC0A80001u, ""},   {"0.0.0.0", 0u, ""},
      {"10.1", 0x0A000001u, ""},          {"255.255.255.255", 0xFFFFFFFFu, ""},
      {"localhost", 0u, "localhost"},     {"backend.internal", 0u, "backend.internal"},
      {"::1", 0u, "::1"},                 {"[2001:db8::20]", 0u, "[2001:db8::20]"},
      {"::ffff:10.0.0.1", 0x0A000001u, ""}, {"", 0xFFFFFFFFu, ""},
      {"not a host", 0xFFFFFFFFu, ""},    {"1.2.3.256", 0xFFFFFFFFu, ""},
      {"1::2::3", 0xFFFFFFFFu, ""},
  };
  for (const IpCase& i : ips) {
    SCOPED_TRACE(i.text);
    config_ = fresh_config(dir_.path());
    const std::string err = load(std::string("<site ip=\"") + i.text + "\"/>");
    EXPECT_EQ(config_->site_ip, i.address);
    EXPECT_EQ(config_->site_host, i.host);
    // What is neither address nor name is still stored as it always was,
    // and named.
    const bool backend = i.address != 0xFFFFFFFFu || std::string(i.text) == "255.255.255.255";
    EXPECT_EQ(err, backend ? std::string()
                           : std::string("config.xml: line 1: ip=\"") + i.text +
                                 "\" of <site> is not an IPv4 or IPv6 address or a host name, so there is no "
                                 "backend to forward to\n");
  }
  config_ = fresh_config(dir_.path());
  EXPECT_EQ(load("<site>\n <policy type=\"dynamic\">\n  <trust ip=\"gateway\"/>\n </policy>\n</site>"),
            "config.xml: line 3: ip=\"gateway\" of <trust> is not an IPv4 or IPv6 address, so no client is "
            "trusted\n");
  EXPECT_EQ(config_->trust_ip, IpAddress::v4(0xFFFFFFFFu));

  // One event loop unless given; "auto" is held as 0, resolved at a start.
  EXPECT_EQ(load_root(R"(name="x")").workers, 1u);
  EXPECT_EQ(load_root(R"(workers="4")").workers, 4u);
  EXPECT_EQ(load_root(R"(workers="64")").workers, 64u);
  EXPECT_EQ(load_root(R"(workers="auto")").workers, 0u);

  // A stop waits drain_seconds for requests in flight: 5 unless given.
  EXPECT_EQ(load_root(R"(drain_seconds="30")").drain_seconds, 30u);
  EXPECT_EQ(load_root(R"(drain_seconds="0")").drain_seconds, 0u);
  EXPECT_EQ(load_root(R"(name="x")").drain_seconds, kDefaultDrainSeconds);

  // ssl is exactly "enable" or off, whatever the record held before.
  for (auto [text, expected] : {std::pair{"enable", 1}, std::pair{"Enable", 0}, std::pair{"disable", 0}}) {
    SCOPED_TRACE(text);
    config_ = fresh_config(dir_.path());
    config_->ssl_enable = 1;
    load(std::string("<site ssl=\"") + text + "\"/>");
    EXPECT_EQ(config_->ssl_enable, expected);
  }

  EXPECT_EQ(load_root(R"(start_count="4294967295")").start_count, 4294967295u);
  load_root(R"(ttl="600")");
  EXPECT_EQ(get_ttl(), 600);

  // Absent attributes leave their fields alone.
  config_ = fresh_config(dir_.path());
  config_->site_port = 81;
  set_text(config_->site_name, "kept");
  load("<site url=\"u\"/>");
  EXPECT_EQ(config_->site_port, 81);
  EXPECT_EQ(config_->site_name, "kept");
  EXPECT_EQ(config_->site_url, "u");
}

TEST_F(ConfigXmlTest, DetectionOnlyIsOnWhenExactlyOneAndOffInOlderFiles) {
  // The attribute counts on the static policy alone: without it, or with a word such as "yes", the
  // result is 0, and the same attribute on the dynamic policy is ignored.
  const struct {
    const char* policy;
    int detect_only;
  } cases[] = {{R"(<policy type="static"/>)", 0},
               {R"(<policy type="static" detect_only="1"/>)", 1},
               {R"(<policy type="static" detect_only="yes"/>)", 0},
               {R"(<policy type="dynamic" detect_only="1"/>)", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.policy);
    config_ = fresh_config(dir_.path());
    load(std::string("<site>") + c.policy + "</site>");
    EXPECT_EQ(config_->detect_only, c.detect_only);
  }
}

// A number that is not plain digits, or that does not fit its field, would
// be read as something else than what it says (atoi and a cut to 16 bits
// made "70000" port 4464 and "-1" port 65535): the document is refused and
// the record keeps its defaults.
TEST_F(ConfigXmlTest, NumbersThatDoNotFitTheirFieldRefuseTheDocument) {
  struct Case {
    const char* document;
    const char* problem;  // what follows "<path> cannot be used: "
  };
  const Case cases[] = {
      {R"(<site listen_port="70000"/>)",
       R"(the listen_port attribute of <site> is "70000", not a whole number from 0 to 65535)"},
      {R"(<site listen_port="-1"/>)", R"(the listen_port attribute of <site> is "-1", not a whole number from 0 to 65535)"},
      {R"(<site listen_port="18500abc"/>)",
       R"(the listen_port attribute of <site> is "18500abc", not a whole number from 0 to 65535)"},
      {R"(<site port="-80"/>)", R"(the port attribute of <site> is "-80", not a whole number from 0 to 65535)"},
      {R"(<site port=" 80"/>)", R"(the port attribute of <site> is " 80", not a whole number from 0 to 65535)"},
      {R"(<site port="+80"/>)", R"(the port attribute of <site> is "+80", not a whole number from 0 to 65535)"},
      {R"(<site port=""/>)", R"(the port attribute of <site> is "", not a whole number from 0 to 65535)"},
      {R"(<site ttl="-5"/>)", R"(the ttl attribute of <site> is "-5", not a whole number from 1 to 86400)"},
      {R"(<site ttl="0"/>)", R"(the ttl attribute of <site> is "0", not a whole number from 1 to 86400)"},
      {R"(<site ttl="99999999999"/>)",
       R"(the ttl attribute of <site> is "99999999999", not a whole number from 1 to 86400)"},
      {R"(<site start_count="4294967296"/>)",
       R"(the start_count attribute of <site> is "4294967296", not a whole number from 0 to 4294967295)"},
      {R"(<site><dos-protect enable="1"><ip max="-1" damp="5"/></dos-protect></site>)",
       R"(the max attribute of <ip> in <dos-protect> is "-1", not a whole number from 0 to 4294967295)"},
      {R"(<site><metrics enable="1" port="70000"/></site>)",
       R"(the port attribute of <metrics> is "70000", not a whole number from 1 to 65535)"},
      {R"(<site><metrics port="0"/></site>)", R"(the port attribute of <metrics> is "0", not a whole number from 1 to 65535)"},
      {R"(<site><dos-protect><ip timeout="2147483648"/></dos-protect></site>)",
       R"(the timeout attribute of <ip> in <dos-protect> is "2147483648", not a whole number from 0 to 2147483647)"},
      {R"(<site><policy type="static"><filter type="buffer"><rule name="Url" length="1e3"/></filter></policy></site>)",
       R"(the length attribute of <rule name="Url"> in <filter type="buffer"> is "1e3", not a whole number from 0 to 2147483647)"},
      {R"(<site><policy type="static"><filter type="group"><rule name="sql" id="x"/></filter></policy></site>)",
       R"(the id attribute of <rule name="sql"> in <filter type="group"> is "x", not a whole number from 0 to 2147483647)"},
      {R"(<site><policy type="static"><filter type="basic"><rule name="q" keyword="'" group="-3"/></filter></policy></site>)",
       R"(the group attribute of <rule name="q"> in <filter type="basic"> is "-3", not a whole number from 0 to 2147483647)"},
      {R"(<site><policy type="static"><filter type="file" enable="65536"/></policy></site>)",
       R"(the enable attribute of <filter type="file"> is "65536", not a whole number from 0 to 65535)"},
      {R"(<site><log><file type="attack" name=" " enable="256"/></log></site>)",
       R"(the enable attribute of <file type="attack"> in <log> is "256", not a whole number from 0 to 255)"},
      // 0 loops would serve nothing; "auto" is the word for as many as the
      // cores, and only that word.
      {R"(<site workers="0"/>)", R"(the workers attribute of <site> is "0", not a whole number from 1 to 64 or "auto")"},
      {R"(<site workers="65"/>)", R"(the workers attribute of <site> is "65", not a whole number from 1 to 64 or "auto")"},
      {R"(<site workers="Auto"/>)",
       R"(the workers attribute of <site> is "Auto", not a whole number from 1 to 64 or "auto")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    config_ = fresh_config(dir_.path());
    dir_.write("config.xml", c.document);
    std::string problem;
    EXPECT_EQ(config_load("config.xml", *config_, &problem), -1);
    EXPECT_EQ(problem, dir_.file("config.xml") + " cannot be used: " + c.problem);
    expect_defaults(*config_);
    EXPECT_EQ(get_ttl(), 5);
    std::string checked;
    EXPECT_EQ(config_check(dir_.file("config.xml").c_str(), checked), -1);
    EXPECT_EQ(checked, c.problem);
  }
}

// What config_save writes for a configuration that is not finished (the
// wizard's first run: ports 0, a length limit of 0) loads again; a ttl the
// console would not offer is used, with a word on standard error.
TEST_F(ConfigXmlTest, WhatSaveWritesLoadsAndAnUnusualTtlIsReported) {
  // The arguments are the name, no description, length 0 and status 1. A length of 0 has to
  // survive the round trip, since an unfinished configuration contains it.
  ASSERT_EQ(add_buffer_rule("Url", nullptr, 0, 1, config_->buffer_rules), 0);
  set_ttl(5);
  // A save reports success with a positive number and failure with -1, which is why the tests ask
  // for more than 0 and not for 0, as they do with config_load.
  ASSERT_GT(config_save(dir_.file("config.xml").c_str(), *config_), 0);
  auto reloaded = fresh_config(dir_.path());
  std::string problem = "untouched";
  testing::internal::CaptureStderr();
  EXPECT_EQ(config_load("config.xml", *reloaded, &problem), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(problem, "");
  // An explicit length of 0 keeps the rule. A rule with no length attribute at all is dropped
  // instead, as the test of incomplete rules shows.
  EXPECT_EQ(rules(reloaded->buffer_rules), (std::vector<Rule>{{"Url", 1, 0, 0, std::nullopt, "", false}}));

  // 5 and 3600 are the ends of the console's range and count as inside it. 2 and 86400 lie outside
  // it but within the 1 to 86400 that a load accepts, so they are applied and reported.
  for (auto [ttl, said] : {std::pair{"2", true}, std::pair{"5", false}, std::pair{"3600", false},
                           std::pair{"86400", true}}) {
    SCOPED_TRACE(ttl);
    config_ = fresh_config(dir_.path());
    const std::string err = load(std::string("<site ttl=\"") + ttl + "\"/>");
    EXPECT_EQ(get_ttl(), std::stoi(ttl));
    EXPECT_EQ(err, said ? std::string("config.xml: ttl=\"") + ttl +
                              "\" lies outside 5 to 3600 seconds, the idle times the console offers\n"
                        : "");
  }
}

// drain_seconds and workers are written only when not the default, so that files
// that never set it are saved as they were; a document read aside (for a
// reload or a test) keeps its ttl to itself instead of changing the
// process's.
TEST_F(ConfigXmlTest, DrainSecondsAndWorkersAreWrittenOnlyWhenSetAndATtlReadAsideStaysAside) {
  const std::string path = dir_.file("config.xml");
  ASSERT_GT(config_save(path.c_str(), *config_), 0);
  EXPECT_EQ(dir_.read("config.xml").find("drain_seconds"), std::string::npos);
  config_->drain_seconds = 12;
  ASSERT_GT(config_save(path.c_str(), *config_), 0);
  EXPECT_NE(dir_.read("config.xml").find(R"( ssl="disable" drain_seconds="12">)"), std::string::npos)
      << dir_.read("config.xml");
  auto reloaded = fresh_config(dir_.path());
  ASSERT_EQ(config_load("config.xml", *reloaded), 0);
  EXPECT_EQ(reloaded->drain_seconds, 12u);

  // workers likewise; "auto" is written as the word.
  EXPECT_EQ(dir_.read("config.xml").find("workers"), std::string::npos);
  for (auto [workers, text] : {std::pair{0u, R"( workers="auto")"}, std::pair{3u, R"( workers="3")"}}) {
    config_->workers = workers;
    ASSERT_GT(config_save(path.c_str(), *config_), 0);
    EXPECT_NE(dir_.read("config.xml").find(text), std::string::npos) << dir_.read("config.xml");
    auto again = fresh_config(dir_.path());
    ASSERT_EQ(config_load("config.xml", *again), 0);
    EXPECT_EQ(again->workers, workers);
  }
  config_->workers = 1;

  set_ttl(5);
  dir_.write("config.xml", R"(<site ttl="45"/>)");
  ConfigReport report;
  int ttl = 0;
  report.ttl = &ttl;
  ASSERT_EQ(config_load("config.xml", *fresh_config(dir_.path()), nullptr, &report), 0);
  EXPECT_EQ(ttl, 45);
  EXPECT_EQ(get_ttl(), 5);
}

// A document as config_save writes it, around the file type and basic
// filters given (each line of them as the writer writes it).
std::string saved_as_written(const std::string& filters) {
  return R"(<?xml version="1.0"?>
<site name="s" url="u" ip="127.0.0.1" port="80" listen_port="8000" start_count="1" ttl="5" ssl="disable">
 <policy type="static">
  <filter type="method"/>
  <filter type="buffer"/>
  <filter type="group"/>
)" + filters +
         R"( </policy>
 <policy type="dynamic" static_lrn_enable="0" dynamic_lrn_enable="0" static_enable="0" dynamic_enable="0">
  <trust ip="0.0.0.0"/>
 </policy>
 <authentication status="invalid"/>
 <dos-protect enable="0">
  <ip max="0" damp="0" timeout="0"/>
 </dos-protect>
 <log>
  <file enable="0"/>
  <file enable="0"/>
  <file enable="0"/>
 </log>
</site>
)";
}

// A rule whose keyword does not compile is neither dropped (which would
// lose it at the next save) nor in force: it stays where it stood, with
// what the compiler said and every attribute it was read with (its view
// too, so that once its keyword is mended it reads what it read before),
// and never matches.
TEST_F(ConfigXmlTest, RulesThatDoNotCompileAreKeptReportedAndSavedBack) {
  const std::string document = saved_as_written(R"(  <filter type="file" enable="1">
   <rule name=".bad" keyword="(" status="valid" description="open" view="decoded"/>
   <rule name=".exe" keyword="\.exe$" status="valid"/>
  </filter>
  <filter type="basic">
   <rule name="plain" keyword="a+" status="valid" group="1"/>
   <rule name="broken" keyword="[a-" status="valid" description="class" group="4" view="decoded"/>
   <rule name="broken" keyword="b" status="valid" group="5"/>
   <rule name="after" keyword="c" status="invalid" group="4"/>
  </filter>
)");
  const std::string err = load(document);
  EXPECT_EQ(err,
            "config.xml: the file rule \".bad\" is kept but never matches: its keyword does not compile: "
            "missing closing parenthesis at offset 1\n"
            "config.xml: the basic rule \"broken\" is kept but never matches: its keyword does not compile: "
            "missing terminating ] for character class at offset 3\n"
            "config.xml: line 14: <rule name=\"broken\"> in <filter type=\"basic\"> has the name of the rule on "
            "line 13, which is in force; this one is skipped\n");
  const SiteConfig& c = *config_;
  EXPECT_EQ(rules(c.file_rules), (std::vector<Rule>{{".bad", 1, 0, 0, "open", "(", false, RuleView::decoded},
                                                    {".exe", 1, 0, 0, std::nullopt, "\\.exe$", true}}));
  // The second "broken" is still a duplicate of the kept one.
  EXPECT_EQ(rules(c.basic_rules), (std::vector<Rule>{{"plain", 1, 0, 1, std::nullopt, "a+", true},
                                                     {"broken", 1, 0, 4, "class", "[a-", false, RuleView::decoded},
                                                     {"after", 0, 0, 4, std::nullopt, "c", true}}));
  const RuleEntry& broken = *static_cast<const RuleEntry*>(c.basic_rules.next->next);
  EXPECT_EQ(broken.compile_error, "missing terminating ] for character class at offset 3");
  EXPECT_EQ(pattern_match(broken, "[a-", 3), -1);
  EXPECT_EQ(static_cast<const RuleEntry*>(c.basic_rules.next)->compile_error, "");

  // Saved back where they stood, with every attribute.
  ASSERT_GT(config_save(dir_.file("saved.xml").c_str(), *config_), 0);
  EXPECT_EQ(dir_.read("saved.xml"), std::string(document).replace(document.find("   <rule name=\"broken\" keyword=\"b\""),
                                                                   std::string("   <rule name=\"broken\" keyword=\"b\" status=\"valid\" group=\"5\"/>\n").size(),
                                                                   ""));
}

// A basic rule may name a detector in place of its keyword. It is read and
// written back as it stood; one that names no detector, or both a keyword
// and a detector, is reported like a keyword that does not compile, kept
// for the save and never run.
TEST_F(ConfigXmlTest, DetectorRulesAreReadSavedBackAndUnusableOnesReported) {
  const std::string document = saved_as_written(R"(  <filter type="file" enable="1"/>
  <filter type="basic">
   <rule name="sql" status="valid" description="grammar" group="2" detector="sql"/>
   <rule name="html" status="invalid" group="5" view="decoded" detector="html"/>
   <rule name="shell" status="valid" group="1" detector="shell"/>
   <rule name="path" status="valid" group="6" detector="path"/>
   <rule name="typo" status="valid" group="2" detector="sqll"/>
   <rule name="both" keyword="union" status="valid" group="2" detector="sql"/>
   <rule name="plain" keyword="a+" status="valid" group="3"/>
  </filter>
)");
  EXPECT_EQ(load(document),
            "config.xml: the basic rule \"typo\" is kept but never matches: the detector \"sqll\" is none of sql, "
            "html, shell, path\n"
            "config.xml: the basic rule \"both\" is kept but never matches: it has both a keyword and a detector, "
            "and a rule runs only one of them\n");
  std::vector<std::pair<std::string, Detector>> read;
  for (const RuleEntry& e : list_entries<RuleEntry>(config_->basic_rules)) {
    read.emplace_back(e.name, e.detector);
    EXPECT_EQ(e.code == nullptr, e.name != "plain") << e.name;
  }
  EXPECT_EQ(read, (std::vector<std::pair<std::string, Detector>>{{"sql", Detector::sql},
                                                                  {"html", Detector::html},
                                                                  {"shell", Detector::shell},
                                                                  {"path", Detector::path},
                                                                  {"typo", Detector::none},
                                                                  {"both", Detector::none},
                                                                  {"plain", Detector::none}}));
  ASSERT_GT(config_save(dir_.file("saved.xml").c_str(), *config_), 0);
  EXPECT_EQ(dir_.read("saved.xml"), document);
}

// The logs' retention limit is an attribute of <log>: a file without it
// gets the default (and a save of the default writes none), another value
// goes through a save and a reload, and 0 would keep nothing.
TEST_F(ConfigXmlTest, LogRetentionIsKeptInTheLogElement) {
  EXPECT_EQ(load("<site><log/></site>"), "");
  EXPECT_EQ(config_->log_retention, kDefaultLogRetention);
  ASSERT_GT(config_save(dir_.file("default.xml").c_str(), *config_), 0);
  // Leaving the default out of the file means that such a file follows the built-in default when
  // it is loaded.
  EXPECT_EQ(dir_.read("default.xml").find("log_retention"), std::string::npos);

  config_ = fresh_config(dir_.path());
  // 5368709120 is 5 times 2 to the power of 30 and does not fit in 32 bits, so a narrower
  // conversion anywhere in reading or writing would show.
  EXPECT_EQ(load(R"(<site><log log_retention="5368709120"><file type="access" name=" " enable="1"/></log></site>)"), "");
  EXPECT_EQ(config_->log_retention, 5368709120u);
  ASSERT_GT(config_save(dir_.file("saved.xml").c_str(), *config_), 0);
  EXPECT_NE(dir_.read("saved.xml").find(" <log log_retention=\"5368709120\">\n"), std::string::npos);
  auto reloaded = fresh_config(dir_.path());
  ASSERT_EQ(config_load("saved.xml", *reloaded), 0);
  EXPECT_EQ(reloaded->log_retention, 5368709120u);

  dir_.write("config.xml", R"(<site><log log_retention="0"/></site>)");
  std::string problem;
  // The temporary record lives until the end of this statement, long enough for the call. The next
  // check stops before the upper limit, so changing that limit does not break this test.
  EXPECT_EQ(config_load("config.xml", *fresh_config(dir_.path()), &problem), -1);
  EXPECT_NE(problem.find(R"(the log_retention attribute of <log> is "0", not a whole number from 1 to)"),
            std::string::npos)
      << problem;
}

// The connection limit, the limit of TLS handshakes and the switch for
// bodies on GET are <site> attributes: absent, they take their defaults (and
// a save of the defaults writes none of them); set, they go through a save
// and a reload; a limit that is not a number refuses the document.
TEST_F(ConfigXmlTest, ConnectionLimitAndGetBodiesAreSiteAttributes) {
  EXPECT_EQ(load("<site/>"), "");
  EXPECT_EQ(config_->max_connections_per_ip, kDefaultConnectionsPerAddress);
  EXPECT_EQ(config_->max_tls_handshakes, kDefaultTlsHandshakes);
  EXPECT_EQ(config_->get_body_allowed, 0);
  ASSERT_GT(config_save(dir_.file("default.xml").c_str(), *config_), 0);
  EXPECT_EQ(dir_.read("default.xml").find("max_connections_per_ip"), std::string::npos);
  EXPECT_EQ(dir_.read("default.xml").find("max_tls_handshakes"), std::string::npos);
  EXPECT_EQ(dir_.read("default.xml").find("get_body"), std::string::npos);

  const struct {
    const char* site;
    uint32_t limit;
    uint32_t handshakes;
    int get_body;
  } cases[] = {{R"(<site max_connections_per_ip="0" max_tls_handshakes="0" get_body="allow"/>)", 0, 0, 1},
               {R"(<site max_connections_per_ip="20000" max_tls_handshakes="40" get_body="refuse"/>)", 20000, 40, 0},
               {R"(<site get_body="Allow"/>)", kDefaultConnectionsPerAddress, kDefaultTlsHandshakes, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site);
    config_ = fresh_config(dir_.path());
    EXPECT_EQ(load(c.site), "");
    EXPECT_EQ(config_->max_connections_per_ip, c.limit);
    EXPECT_EQ(config_->max_tls_handshakes, c.handshakes);
    EXPECT_EQ(config_->get_body_allowed, c.get_body);
    ASSERT_GT(config_save(dir_.file("saved.xml").c_str(), *config_), 0);
    auto reloaded = fresh_config(dir_.path());
    ASSERT_EQ(config_load("saved.xml", *reloaded), 0);
    EXPECT_EQ(reloaded->max_connections_per_ip, c.limit);
    EXPECT_EQ(reloaded->max_tls_handshakes, c.handshakes);
    EXPECT_EQ(reloaded->get_body_allowed, c.get_body);
  }

  dir_.write("config.xml", R"(<site max_connections_per_ip="-1"/>)");
  std::string problem;
  EXPECT_EQ(config_load("config.xml", *fresh_config(dir_.path()), &problem), -1);
  EXPECT_NE(problem.find(R"(the max_connections_per_ip attribute of <site> is "-1", not a whole number from 0 to)"),
            std::string::npos)
      << problem;
}

// The body settings are <site> attributes: absent, the defaults (and a save
// of the defaults writes none); set, they go through a save and a reload;
// a number out of range, a word that is no choice, and a limit that one
// client's share of the budget could never hold refuse the document.
TEST_F(ConfigXmlTest, BodySettingsAreSiteAttributes) {
  EXPECT_EQ(load("<site/>"), "");
  EXPECT_EQ(config_->body_limit, kDefaultBodyLimit);
  EXPECT_EQ(config_->body_over_limit, BodyOverLimit::refuse);
  EXPECT_EQ(config_->body_budget, kDefaultBodyBudget);
  ASSERT_GT(config_save(dir_.file("default.xml").c_str(), *config_), 0);
  EXPECT_EQ(dir_.read("default.xml").find("body_"), std::string::npos);

  const struct {
    const char* site;
    uint32_t limit;
    BodyOverLimit over;
    uint64_t budget;
  } cases[] = {
      {R"(<site body_limit="1048576" body_over_limit="pass" body_budget="8589934592"/>)", 1048576,
       BodyOverLimit::pass, 8589934592u},
      {R"(<site body_limit="1" body_over_limit="refuse"/>)", 1, BodyOverLimit::refuse, kDefaultBodyBudget},
      // A quarter of the budget exactly is what one client may hold.
      {R"(<site body_limit="4096" body_budget="16384"/>)", 4096, BodyOverLimit::refuse, 16384},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.site);
    config_ = fresh_config(dir_.path());
    EXPECT_EQ(load(c.site), "");
    EXPECT_EQ(config_->body_limit, c.limit);
    EXPECT_EQ(config_->body_over_limit, c.over);
    EXPECT_EQ(config_->body_budget, c.budget);
    ASSERT_GT(config_save(dir_.file("saved.xml").c_str(), *config_), 0);
    auto reloaded = fresh_config(dir_.path());
    ASSERT_EQ(config_load("saved.xml", *reloaded), 0);
    EXPECT_EQ(reloaded->body_limit, c.limit);
    EXPECT_EQ(reloaded->body_over_limit, c.over);
    EXPECT_EQ(reloaded->body_budget, c.budget);
  }

  const struct {
    const char* site;
    const char* problem;
  } refused[] = {
      {R"(<site body_limit="0"/>)", R"(the body_limit attribute of <site> is "0", not a whole number from 1 to 1073741824)"},
      {R"(<site body_limit="128k"/>)", R"(the body_limit attribute of <site> is "128k", not a whole number)"},
      {R"(<site body_budget="-1"/>)", R"(the body_budget attribute of <site> is "-1", not a whole number)"},
      {R"(<site body_over_limit="Pass"/>)", R"(the body_over_limit attribute of <site> is "Pass", not "refuse" or "pass")"},
      {R"(<site body_limit="33554432"/>)",
       "the body_limit of <site>, 33554432 bytes, is more than a quarter of its body_budget, 67108864 bytes"},
      {R"(<site body_limit="4097" body_budget="16384"/>)", "is more than a quarter of its body_budget"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.site);
    dir_.write("config.xml", r.site);
    std::string problem;
    auto config = fresh_config(dir_.path());
    EXPECT_EQ(config_load("config.xml", *config, &problem), -1);
    EXPECT_NE(problem.find(r.problem), std::string::npos) << problem;
    EXPECT_EQ(config_check(dir_.file("config.xml").c_str(), problem), -1);
    EXPECT_NE(problem.find(r.problem), std::string::npos) << problem;
    EXPECT_EQ(config->body_limit, kDefaultBodyLimit);
  }
}

// Where a rule looks, `in`: without it the target alone, as every stored
// file means; the words in any order and spacing; a save writes the
// attribute only where it differs from the target alone, in a fixed order.
// A word that names no place is reported and left out, the rule reading
// what the other words name, and saved back as it was read.
TEST_F(ConfigXmlTest, PlacesAreReadWrittenAndUnknownWordsReported) {
  const std::string document = saved_as_written(R"(  <filter type="file" enable="1">
   <rule name=".bak" keyword="\.bak$" status="valid"/>
   <rule name=".php" keyword="\.php$" status="valid" view="decoded" in="uploads target"/>
  </filter>
  <filter type="basic">
   <rule name="old" keyword="a" status="valid" group="1"/>
   <rule name="target" keyword="b" status="valid" group="1" in="target"/>
   <rule name="many" keyword="c" status="valid" group="1" in="  cookies	body names headers "/>
   <rule name="none" keyword="d" status="valid" group="1" in=""/>
   <rule name="typo" keyword="e" status="valid" group="1" in="body cookie"/>
   <rule name="lost" keyword="f" status="valid" group="1" in="Body"/>
  </filter>
)");
  EXPECT_EQ(load(document),
            "config.xml: line 16: the basic rule \"typo\" has in=\"body cookie\", and \"cookie\" is no place (the "
            "places are: target body names cookies headers uploads); so it reads only: body\n"
            "config.xml: line 17: the basic rule \"lost\" has in=\"Body\", and \"Body\" is no place (the places are: "
            "target body names cookies headers uploads); so it reads no place and never matches\n");
  std::vector<PlaceSet> file_places, basic_places;
  for (const RuleEntry& e : list_entries<RuleEntry>(config_->file_rules)) file_places.push_back(e.places);
  for (const RuleEntry& e : list_entries<RuleEntry>(config_->basic_rules)) basic_places.push_back(e.places);
  const PlaceSet body = place_bit(Place::body);
  EXPECT_EQ(file_places, (std::vector<PlaceSet>{kTargetOnly, place_bit(Place::uploads) | kTargetOnly}));
  EXPECT_EQ(basic_places,
            (std::vector<PlaceSet>{kTargetOnly, kTargetOnly,
                                   static_cast<PlaceSet>(place_bit(Place::cookies) | body | place_bit(Place::names) |
                                                         place_bit(Place::headers)),
                                   0, body, 0}));

  ASSERT_GT(config_save(dir_.file("saved.xml").c_str(), *config_), 0);
  std::string expected = document;
  const auto replace = [&](const std::string& from, const std::string& to) {
    ASSERT_NE(expected.find(from), std::string::npos) << from;
    expected.replace(expected.find(from), from.size(), to);
  };
  replace(R"(in="uploads target")", R"(in="target uploads")");
  replace(R"( in="target")", "");
  replace("in=\"  cookies\tbody names headers \"", R"(in="body names cookies headers")");
  EXPECT_EQ(dir_.read("saved.xml"), expected);
}

TEST_F(ConfigXmlTest, StatusIsValidOnlyWhenExactlyValid) {
  // Four forms of the status: exact, in capitals, absent and "invalid". The last three are all
  // off, yet their rules stay in the list.
  load(R"(<site><policy type="static"><filter type="method">
    <rule keyword="GET" status="valid"/><rule keyword="POST" status="VALID"/>
    <rule keyword="HEAD"/><rule keyword="PUT" status="invalid"/>
    </filter></policy><authentication status="VALID"/></site>)");
  std::vector<int> statuses;
  for (const Rule& r : rules(config_->method_rules)) statuses.push_back(r.status);
  EXPECT_EQ(statuses, (std::vector<int>{1, 0, 0, 0}));
  EXPECT_EQ(config_->auth_status, 0);

  // The counterpart on a fresh record: it shows that the 0 above came from the spelling and not
  // from the element being ignored.
  config_ = fresh_config(dir_.path());
  load(R"(<site><authentication status="valid"/></site>)");
  EXPECT_EQ(config_->auth_status, 1);
}

TEST_F(ConfigXmlTest, RuleFiltersSkipDuplicatesAndIncompleteRules) {
  // Each filter mixes complete rules with duplicates and with rules lacking a required attribute.
  // The two filters at the end, one of unknown type and one without a type, add nothing to any
  // list.
  EXPECT_NE(load(R"(<site><policy type="static">
   <filter type="method">
    <rule keyword="GET" status="valid" description="first"/>
    <rule keyword="GET" status="invalid" description="second"/>
    <rule status="valid" description="no keyword"/>
    <rule keyword="POST"/>
   </filter>
   <filter type="buffer">
    <rule name="Url" status="valid" length="1024"/>
    <rule name="Query" status="valid"/>
    <rule status="valid" length="5"/>
    <rule name="Url" status="invalid" length="1"/>
   </filter>
   <filter type="group">
    <rule name="misc"/>
    <rule name="sql" status="invalid" id="3" description="SQL"/>
    <rule id="9"/>
    <rule name="xss"/>
   </filter>
   <filter type="file" enable="2">
    <rule name=".exe" keyword="\.exe$" status="valid"/>
    <rule name=".bad" keyword="(" status="valid"/>
    <rule keyword="\.com$" status="valid"/>
    <rule name=".exe" keyword="\.other$" status="invalid"/>
    <rule name=".bat" keyword="\.bat$"/>
   </filter>
   <filter type="basic">
    <rule name="plain"  keyword="a+"/>
    <rule name="union" keyword="union.+select" status="valid" group="3"/>
    <rule name="script" keyword="&lt;script" status="valid"/>
    <rule name="broken" keyword="[a-" status="valid" group="4"/>
    <rule name="union" keyword="other" status="invalid" group="5"/>
   </filter>
   <filter type="unknown"><rule name="x" keyword="y"/></filter>
   <filter><rule name="x" keyword="y"/></filter>
  </policy></site>)"),
            "");  // the two rules that do not compile are reported
  const SiteConfig& c = *config_;
  // The first rule of a name wins: the second GET changes neither the status nor the description.
  // A missing status is no reason to drop a rule, so POST stays, out of force.
  EXPECT_EQ(rules(c.method_rules), (std::vector<Rule>{{"GET", 1, 0, 0, "first", "", false},
                                                      {"POST", 0, 0, 0, std::nullopt, "", false}}));
  // "Query" is dropped for its missing length, the nameless rule for its missing name, and the
  // second "Url" as a duplicate.
  EXPECT_EQ(rules(c.buffer_rules), (std::vector<Rule>{{"Url", 1, 1024, 0, std::nullopt, "", false}}));
  // A group without id takes the one before it (0 for the first); groups
  // are always in force. The rule with an id but no name still sets the id.
  EXPECT_EQ(rules(c.rule_groups), (std::vector<Rule>{{"misc", 1, 0, 0, std::nullopt, "", false},
                                                     {"sql", 1, 3, 0, "SQL", "", false},
                                                     {"xss", 1, 9, 0, std::nullopt, "", false}}));
  // The number is stored as given and not reduced to 0 or 1.
  EXPECT_EQ(c.file_filter_enable, 2);
  EXPECT_EQ(rules(c.file_rules), (std::vector<Rule>{{".exe", 1, 0, 0, std::nullopt, "\\.exe$", true},
                                                    {".bad", 1, 0, 0, std::nullopt, "(", false},
                                                    {".bat", 0, 0, 0, std::nullopt, "\\.bat$", true}}));
  // The group also carries over from the rule before: "plain" comes first and gets 0, "union" sets
  // 3, "script" names none and takes that 3, and "broken" sets 4. Moving a rule without a group
  // attribute in the file can therefore change its group.
  EXPECT_EQ(rules(c.basic_rules), (std::vector<Rule>{{"plain", 0, 0, 0, std::nullopt, "a+", true},
                                                     {"union", 1, 0, 3, std::nullopt, "union.+select", true},
                                                     {"script", 1, 0, 3, std::nullopt, "<script", true},
                                                     {"broken", 1, 0, 4, std::nullopt, "[a-", false}}));
}

TEST_F(ConfigXmlTest, DynamicPolicyFlagsOnlySwitchOn) {
  config_->static_lrn_enable = 1;
  load(R"(<site><policy type="dynamic" static_lrn_enable="0" dynamic_lrn_enable="1" static_enable="true"
          dynamic_enable="0"><trust ip="10.0.0.1"/><trust/><file name="a.xml"/><file/><file name="b.xml"/></policy>
          <policy type="other" dynamic_enable="1"/></site>)");
  EXPECT_EQ(config_->static_lrn_enable, 1);
  EXPECT_EQ(config_->dynamic_lrn_enable, 1);
  EXPECT_EQ(config_->static_enable, 0);
  EXPECT_EQ(config_->dynamic_enable, 0);
  EXPECT_EQ(config_->trust_ip, IpAddress::v4(0x0A000001u));  // a trust without ip changes nothing
  EXPECT_EQ(config_->profile_file, dir_.file("b.xml"));
}

TEST_F(ConfigXmlTest, DosSettingsOfZeroOrAbsentKeepThePreviousValue) {
  // A value from before the load, to show that max="0" does not overwrite it. Across the three
  // <ip> elements, damp goes from 5 to 9, while timeout becomes 7 and is not cleared by the later
  // 0.
  config_->dos_table->max = 3;
  load(R"(<site><dos-protect enable="1"><ip max="0" damp="5" timeout="7"/><ip damp="9"/><ip timeout="0"/>
          </dos-protect></site>)");
  EXPECT_EQ(config_->dos_enable, 1);
  EXPECT_EQ(config_->dos_table->max, 3u);
  EXPECT_EQ(config_->dos_table->damp, 9);
  EXPECT_EQ(config_->dos_table->timeout, 7);
}

TEST_F(ConfigXmlTest, VerboseLoadPrintsTheProgressLines) {
  // One element of each kind, with the log, ssl, authentication and dos-protect elements in
  // another order than a save uses, because the progress lines follow the document.
  const std::string document = R"(<site name="Shop" url="u" ip="127.0.0.1" port="80" listen_port="8000" start_count="1" ttl="9" ssl="disable">
 <policy type="static">
  <filter type="method"><rule keyword="GET" status="valid"/></filter>
  <filter type="buffer"><rule name="Url" status="valid" length="10"/></filter>
  <filter type="group"><rule name="g" id="1"/></filter>
  <filter type="file" enable="1"><rule name=".exe" keyword="\.exe$"/></filter>
  <filter type="basic"><rule name="b" keyword="x+" group="1"/></filter>
 </policy>
 <policy type="dynamic" static_lrn_enable="1"><trust ip="10.0.0.1"/><file name="p.xml"/></policy>
 <log><file type="access" name=" " enable="1"/></log>
 <ssl><file type="server certificate" name="s.pem"/></ssl>
 <authentication status="valid"><file name="passwd" range="/admin"/></authentication>
 <dos-protect enable="1"><ip max="5"/></dos-protect>
</site>)";
  config_->verbose = 1;
  // This captures standard output while load captures standard error, so the two captures do not
  // collide.
  testing::internal::CaptureStdout();
  load(document);
  // The whole output is compared as one text, spaces and line breaks included. For a buffer rule
  // the "keyword" printed is its name, for a file or basic rule its pattern.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\nparse config from file:config.xml\n "
            " site name is Shop\n"
            " site url is u\n"
            "  site ip address is 127.0.0.1\n "
            "  site port is 80\n "
            "  listening port is 8000\n "
            "  start_count is 1\n "
            "  ttl is 9\n "
            "  site ssl is disable\n "
            "\nparse policy static:\n "
            "  filter type: method\n "
            "    basic rule keyword: GET\n "
            "  filter type: buffer\n "
            "    basic rule keyword: Url\n "
            "  filter type: group\n "
            "  filter type: file\n "
            "    basic rule keyword: \\.exe$\n "
            "  filter type: basic\n "
            "    basic rule keyword: x+\n "
            "\nparse policy dynamic:\n "
            "  trust ip: 10.0.0.1\n "
            "  file name: p.xml\n "
            " access log file name: (null)\n "
            "\nparse log config:\n "
            "  filter type: access\n "
            " access log file name: ssl\n "
            "\nparse ssl config:\n "
            "  filter type: server certificate\n "
            " authentication parse\n "
            "\nparse auth config:\n "
            "  auth range: /admin\n "
            " dos-protect parse\n "
            "\nparse dos config:\n ");

  // The same document without verbose prints nothing.
  config_ = fresh_config(dir_.path());
  testing::internal::CaptureStdout();
  load(document);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(ConfigXmlTest, SaveWritesTheDocumentInItsLayout) {
  SiteConfig& c = *config_;
  set_text(c.site_name, "Shop");
  set_text(c.site_url, "shop.example");
  c.site_ip = 0x7F000001;
  c.site_port = 8080;
  c.listen_port = 8000;
  c.start_count = 2;
  set_ttl(30);
  c.server_certificate = "/somewhere/ssl/server.pem";
  ASSERT_EQ(add_method_rule("GET", "Fetch", 1, c.method_rules), 0);
  ASSERT_EQ(add_buffer_rule("Url", nullptr, 512, 0, c.buffer_rules), 0);
  ASSERT_EQ(add_rule_group("sql", 3, "SQL injection", c.rule_groups), 0);
  c.file_filter_enable = 1;
  ASSERT_EQ(add_file_rule(".exe", "\\.exe$", 1, nullptr, c.file_rules), 0);
  ASSERT_EQ(add_basic_rule("odd", "a<b&\"c>", 0, 3, nullptr, c.basic_rules), 0);
  ASSERT_EQ(add_basic_rule("decoded", "union select", 1, 1, nullptr, c.basic_rules), 0);
  static_cast<RuleEntry*>(c.basic_rules.prev)->view = RuleView::decoded;
  ASSERT_EQ(add_basic_rule("both", "%n%n", 1, 3, nullptr, c.basic_rules), 0);
  static_cast<RuleEntry*>(c.basic_rules.prev)->view = RuleView::both;
  c.static_lrn_enable = 1;
  c.static_enable = 1;
  c.trust_ip = IpAddress::v4(0x0A000009);
  c.profile_file = "/base/profile.xml";
  c.auth_status = 1;
  c.auth_file = "/cwd/auth/passwd";
  c.dos_enable = 1;
  c.dos_table->max = 100;
  c.dos_table->damp = 30;
  c.dos_table->timeout = 60;
  c.access_log = "/base/logfiles/access/ac2024.log";
  c.system_log = "/base/logfiles/operation.log";
  c.access_log_enable = 1;
  c.attack_log_enable = 1;

  const std::string path = dir_.file("saved.xml");
  EXPECT_GT(config_save(path.c_str(), c), 0);
  EXPECT_EQ(dir_.read("saved.xml"),
            R"(<?xml version="1.0"?>
<site name="Shop" url="shop.example" ip="127.0.0.1" port="8080" listen_port="8000" start_count="2" ttl="30" ssl="disable">
 <ssl>
  <file type="server certificate" name="server.pem"/>
 </ssl>
 <policy type="static">
  <filter type="method">
   <rule keyword="GET" status="valid" description="Fetch"/>
  </filter>
  <filter type="buffer">
   <rule name="Url" status="invalid" length="512"/>
  </filter>
  <filter type="group">
   <rule name="sql" status="valid" description="SQL injection" id="3"/>
  </filter>
  <filter type="file" enable="1">
   <rule name=".exe" keyword="\.exe$" status="valid"/>
  </filter>
  <filter type="basic">
   <rule name="odd" keyword="a&lt;b&amp;&quot;c&gt;" status="invalid" group="3"/>
   <rule name="decoded" keyword="union select" status="valid" group="1" view="decoded"/>
   <rule name="both" keyword="%n%n" status="valid" group="3" view="both"/>
  </filter>
 </policy>
 <policy type="dynamic" static_lrn_enable="1" dynamic_lrn_enable="0" static_enable="1" dynamic_enable="0">
  <trust ip="10.0.0.9"/>
  <file name="profile.xml"/>
 </policy>
 <authentication status="valid">
  <file name="passwd"/>
 </authentication>
 <dos-protect enable="1">
  <ip max="100" damp="30" timeout="60"/>
 </dos-protect>
 <log>
  <file type="access" name=" " enable="1"/>
  <file enable="1"/>
  <file type="system" name="operation.log" enable="0"/>
 </log>
</site>
)");
}

TEST_F(ConfigXmlTest, SslElementOnlyWithAServerCertificate) {
  const std::string path = dir_.file("saved.xml");
  // A key and a CA certificate alone are not enough: without a server certificate the whole
  // element is left out, and these two names with it.
  config_->server_key = "/x/ssl/server.key";
  config_->ca_certificate = "/x/ssl/ca.pem";
  ASSERT_GT(config_save(path.c_str(), *config_), 0);
  EXPECT_EQ(dir_.read("saved.xml").find("<ssl"), std::string::npos);

  // The CA certificate stays set from above, so this half checks that it is written once there is
  // a server certificate, and that the missing key leaves no empty entry.
  config_->server_key.clear();
  config_->server_certificate = "/x/ssl/server.pem";
  ASSERT_GT(config_save(path.c_str(), *config_), 0);
  const std::string text = dir_.read("saved.xml");
  // The search text runs on into the following <policy> element, so an extra entry inside <ssl>
  // would make it fail.
  EXPECT_NE(text.find(" <ssl>\n  <file type=\"server certificate\" name=\"server.pem\"/>\n"
                      "  <file type=\"ca certificate\" name=\"ca.pem\"/>\n </ssl>\n <policy type=\"static\">"),
            std::string::npos)
      << text;
}

TEST_F(ConfigXmlTest, SaveAndReloadGiveTheSameConfiguration) {
  ASSERT_EQ(load(kFullDocument), "");
  const std::string first = dir_.file("first.xml");
  ASSERT_GT(config_save(first.c_str(), *config_), 0);

  auto reloaded = fresh_config(dir_.path());
  // Set away from the document's 45, so that finding 45 afterwards proves it came from the saved
  // file and not from the first load.
  set_ttl(5);
  testing::internal::CaptureStderr();
  config_load("first.xml", *reloaded);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  expect_same_configuration(*config_, *reloaded);
  EXPECT_EQ(get_ttl(), 45);

  // Writing the reloaded record gives the same bytes: nothing drifts.
  const std::string second = dir_.file("second.xml");
  // The same bytes also cover what expect_same_configuration does not compare, such as the ttl,
  // the layout and the order of attributes.
  ASSERT_GT(config_save(second.c_str(), *reloaded), 0);
  EXPECT_EQ(dir_.read("first.xml"), dir_.read("second.xml"));
}

// Where the engine listens, a backend by name or IPv6 and a trusted IPv6
// client go through a save and a reload as written; a file that gives none
// of them is saved as it always was.
TEST_F(ConfigXmlTest, ListeningAndAddressesOfBothFamiliesAreKept) {
  ASSERT_EQ(load(R"(<site name="s" ip="backend.internal" port="8080" listen_port="80" listen_address="[::1]"
                     tls_port="8443" http_beside_tls="1" https_redirect="1" ssl="enable">
                     <policy type="dynamic"><trust ip="2001:DB8::5"/></policy></site>)"),
            "");
  EXPECT_EQ(config_->site_host, "backend.internal");
  EXPECT_EQ(config_->listen_address, "[::1]");
  EXPECT_EQ(config_->tls_port, 8443);
  EXPECT_EQ(config_->http_beside_tls, 1);
  EXPECT_EQ(config_->https_redirect, 1);
  EXPECT_EQ(ip_text(config_->trust_ip), "2001:db8::5");
  ASSERT_GT(config_save(dir_.file("saved.xml").c_str(), *config_), 0);
  const std::string saved = dir_.read("saved.xml");
  EXPECT_NE(saved.find(R"(<site name="s" url="" ip="backend.internal" port="8080" listen_port="80" start_count="0" )"
                       R"(ttl="5" ssl="enable" listen_address="[::1]" tls_port="8443" http_beside_tls="1" )"
                       R"(https_redirect="1">)"),
            std::string::npos)
      << saved;
  EXPECT_NE(saved.find(R"(<trust ip="2001:db8::5"/>)"), std::string::npos) << saved;

  auto reloaded = fresh_config(dir_.path());
  config_load("saved.xml", *reloaded);
  EXPECT_EQ(reloaded->site_host, "backend.internal");
  EXPECT_EQ(reloaded->listen_address, "[::1]");
  EXPECT_EQ(reloaded->tls_port, 8443);
  EXPECT_EQ(reloaded->trust_ip, config_->trust_ip);

  // An IPv4 backend again: the name is gone, the address written as ever.
  config_->site_host.clear();
  config_->site_ip = 0xC0A80114;
  config_->listen_address.clear();
  config_->tls_port = kDefaultTlsPort;
  config_->http_beside_tls = config_->https_redirect = 0;
  config_->trust_ip = IpAddress::v4(0);
  ASSERT_GT(config_save(dir_.file("saved.xml").c_str(), *config_), 0);
  EXPECT_NE(dir_.read("saved.xml").find(R"(ip="192.168.1.20" port="8080" listen_port="80" start_count="0" ttl="5" )"
                                        R"(ssl="enable">)"),
            std::string::npos)
      << dir_.read("saved.xml");
  EXPECT_NE(dir_.read("saved.xml").find(R"(<trust ip="0.0.0.0"/>)"), std::string::npos);
}

// A listen address that is none, or a TLS port that is no port, would have
// the firewall listen elsewhere than it was told: the document is refused.
TEST_F(ConfigXmlTest, AListenAddressOrTlsPortThatIsNoneRefusesTheDocument) {
  struct Case {
    const char* attribute;
    const char* problem;
  };
  const Case cases[] = {
      {R"(listen_address="localhost")",
       R"(the listen_address attribute of <site> is "localhost", not an IPv4 or IPv6 address)"},
      {R"(listen_address="127.0.0.1:80")",
       R"(the listen_address attribute of <site> is "127.0.0.1:80", not an IPv4 or IPv6 address)"},
      {R"(listen_address="::1 ")", R"(the listen_address attribute of <site> is "::1 ", not an IPv4 or IPv6 address)"},
      {R"(tls_port="0")", R"(the tls_port attribute of <site> is "0", not a whole number from 1 to 65535)"},
      {R"(tls_port="65536")", R"(the tls_port attribute of <site> is "65536", not a whole number from 1 to 65535)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    config_ = fresh_config(dir_.path());
    ASSERT_TRUE(dir_.write("config.xml", std::string("<site listen_port=\"81\" ") + c.attribute + "/>"));
    std::string problem;
    EXPECT_EQ(config_load("config.xml", *config_, &problem), -1);
    EXPECT_EQ(problem, dir_.file("config.xml") + " cannot be used: " + c.problem);
    EXPECT_EQ(config_->listen_port, 0);  // nothing was read
  }
  for (const char* address : {"", "0.0.0.0", "127.0.0.2", "::", "[::]", "::1", "[fd00::2]"}) {
    SCOPED_TRACE(address);
    config_ = fresh_config(dir_.path());
    ASSERT_TRUE(dir_.write("config.xml", std::string("<site listen_address=\"") + address + "\"/>"));
    std::string problem;
    EXPECT_EQ(config_load("config.xml", *config_, &problem), 0) << problem;
    EXPECT_EQ(config_->listen_address, address);
  }
}

TEST_F(ConfigXmlTest, NoProfileFileStaysNoneThroughSaveAndReload) {
  load(R"(<site><policy type="dynamic" static_lrn_enable="1"><trust ip="10.0.0.9"/></policy></site>)");
  ASSERT_EQ(config_->profile_file, "");
  // Saves over the file it was loaded from, as happens when a configuration is edited in place.
  ASSERT_GT(config_save(dir_.file("config.xml").c_str(), *config_), 0);
  EXPECT_EQ(dir_.read("config.xml").find("<file name=\"\"/>"), std::string::npos) << dir_.read("config.xml");
  auto reloaded = fresh_config(dir_.path());
  config_load("config.xml", *reloaded);
  EXPECT_EQ(reloaded->profile_file, "");

  // Files written before that say so with an empty name.
  load(R"(<site><policy type="dynamic"><file name=""/></policy></site>)");
  // An empty name has to stay empty. Joined to the base directory like other names, it would give
  // a path ending in a slash, which looks like a configured profile.
  EXPECT_EQ(config_->profile_file, "");
}

TEST_F(ConfigXmlTest, AccessLogKeepsItsDirectoryThroughSaveAndReload) {
  load(R"(<site><log><file type="access" name="ac2024010112.log" enable="1"/>
          <file type="attack" name="at.log" enable="1"/></log></site>)");
  // On loading, a real name is put under the access directory; the round trip below keeps the
  // directory but not this name.
  ASSERT_EQ(config_->access_log, dir_.file("logfiles/access/ac2024010112.log"));
  ASSERT_GT(config_save(dir_.file("config.xml").c_str(), *config_), 0);
  auto reloaded = fresh_config(dir_.path());
  config_load("config.xml", *reloaded);
  // The save stored a blank in place of "ac2024010112.log", so the reloaded path ends in "/ ".
  // What has to survive is the directory, separately for the access and attack logs.
  EXPECT_EQ(reloaded->access_log, dir_.file("logfiles/access/ "));
  EXPECT_EQ(reloaded->attack_log, dir_.file("logfiles/attack/ "));
}

TEST_F(ConfigXmlTest, LogRotationIsKeptAsAnAttributeOfLog) {
  const std::string path = dir_.file("saved.xml");
  // 0 is the default and is not written. 8388608 is 2 to the power of 23, too large for a 16-bit
  // field.
  for (uint32_t rotation : {0u, 1u, 4u, 8388608u}) {
    SCOPED_TRACE(rotation);
    config_ = fresh_config(dir_.path());
    config_->log_rotation = rotation;
    ASSERT_GT(config_save(path.c_str(), *config_), 0);
    const std::string text = dir_.read("saved.xml");
    if (rotation == 0) {
      EXPECT_NE(text.find(" <log>\n"), std::string::npos) << text;
    } else {
      EXPECT_NE(text.find(" <log log_rotation=\"" + std::to_string(rotation) + "\">\n"), std::string::npos) << text;
    }
    auto reloaded = fresh_config(dir_.path());
    reloaded->log_rotation = 77;  // what a load must replace, or keep when the file names none
    config_load("saved.xml", *reloaded);
    // A saved 0 leaves no attribute in the file, so the reader has nothing to apply and the 77
    // stays. Any other value is written and replaces it.
    EXPECT_EQ(reloaded->log_rotation, rotation == 0 ? 77u : rotation);
  }
  // A file written before the attribute existed loads with the default.
  config_ = fresh_config(dir_.path());
  EXPECT_EQ(load(R"(<site><log><file type="system" name="op.log" enable="1"/></log></site>)"), "");
  EXPECT_EQ(config_->log_rotation, 0u);
  // A second load into the same record, to show that the attribute also takes effect where the
  // value was 0.
  EXPECT_EQ(load(R"(<site><log log_rotation="2"/></site>)"), "");
  EXPECT_EQ(config_->log_rotation, 2u);
}

// Names of the entries of dir other than the expected ones: leftovers of a
// save.
std::vector<std::string> leftovers(const std::string& dir, const std::vector<std::string>& expected) {
  // An empty result means that no temporary file was left behind. Expected names that are missing
  // are not reported, so the tests check the old file's content separately.
  std::vector<std::string> out;
  for (const std::string& name : test::list_dir(dir)) {
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) out.push_back(name);
  }
  return out;
}

TEST_F(ConfigXmlTest, FailedSaveLeavesTheOldFileIntact) {
  // Enough rules that the new document is far longer than the file size
  // limit set below.
  for (int i = 0; i < 200; ++i) {
    // Each rule takes more than 80 bytes in the file, so 200 of them need over 16000, far beyond
    // the 1024 allowed below.
    add_method_rule(("METHOD" + std::to_string(i)).c_str(), "a description long enough", 1, config_->method_rules);
  }
  const std::string old_content = "<?xml version=\"1.0\"?>\n<site name=\"old\"/>\n";
  ASSERT_TRUE(dir_.write("config.xml", old_content));
  const std::string path = dir_.file("config.xml");

  // Writing stops part-way: the file size limit ends the temporary file's
  // writes with EFBIG.
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered. A process without privileges cannot raise its hard limit
  // again, so lowering that one would cripple every later test.
  small.rlim_cur = 1024;
  // By default SIGXFSZ ends the process. It has to be ignored before the limit takes effect, so
  // that the write fails with an error that config_save can handle.
  auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is only stored here; the checks wait until the limit is restored, because it
  // applies to every file the process writes, including a test log.
  int result = config_save(path.c_str(), *config_);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ::signal(SIGXFSZ, previous_handler);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(dir_.read("config.xml"), old_content);
  // The part-written temporary file must be gone too, or repeated failures would fill the
  // directory.
  EXPECT_EQ(leftovers(dir_.path(), {"config.xml"}), std::vector<std::string>{});

  // The target cannot be replaced: it is a directory.
  ASSERT_TRUE(dir_.make_dir("taken/inside"));
  // A file cannot be renamed over a directory, so this failure comes at the last step, after the
  // new document was written completely. The temporary file has to be removed on this path as
  // well.
  EXPECT_EQ(config_save(dir_.file("taken").c_str(), *config_), -1);
  EXPECT_EQ(leftovers(dir_.path(), {"config.xml", "taken"}), std::vector<std::string>{});

  // A directory that does not exist.
  EXPECT_EQ(config_save(dir_.file("missing/config.xml").c_str(), *config_), -1);
  // A save does not create missing directories on the way to its target.
  EXPECT_FALSE(test::path_exists(dir_.file("missing")));

  // After all that, a save that can succeed does, and replaces the file.
  EXPECT_GT(config_save(path.c_str(), *config_), 0);
  EXPECT_NE(dir_.read("config.xml"), old_content);
}

TEST_F(ConfigXmlTest, SaveRefusesATextThatWouldMakeTheFileUnreadable) {
  ASSERT_TRUE(dir_.write("config.xml", "<site name=\"old\"/>"));
  // The byte 0x01 is not allowed in an XML 1.0 document, not even as a character reference, so a
  // file containing it could not be loaded again. The hexadecimal escape ends before the "n",
  // which is no hexadecimal digit.
  set_text(config_->site_name, "bad\x01name");
  EXPECT_EQ(config_save(dir_.file("config.xml").c_str(), *config_), -1);
  // The refusal comes before the old file is replaced, so the last usable configuration stays on
  // disk.
  EXPECT_EQ(dir_.read("config.xml"), "<site name=\"old\"/>");
  EXPECT_EQ(leftovers(dir_.path(), {"config.xml"}), std::vector<std::string>{});
}

TEST_F(ConfigXmlTest, SaveKeepsThePermissionBitsOfTheFileItReplaces) {
  const std::string existing = dir_.file("config.xml");
  ASSERT_TRUE(dir_.write("config.xml", "<site/>"));
  // Bits different from the 0644 of a new file, so that a save which merely creates its
  // replacement with the default bits fails here.
  ASSERT_EQ(::chmod(existing.c_str(), 0600), 0);
  ASSERT_GT(config_save(existing.c_str(), *config_), 0);
  struct stat st;
  ASSERT_EQ(::stat(existing.c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and keeps the permission bits with set-user-id,
  // set-group-id and sticky.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const std::string created = dir_.file("new.xml");
  ASSERT_GT(config_save(created.c_str(), *config_), 0);
  ASSERT_EQ(::stat(created.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

// Found by fuzzing the loader: texts longer than the 259-byte fields were
// cut inside a UTF-8 character, and every later save failed, since the new
// file would not read back.
TEST_F(ConfigXmlTest, LongTextsAreCutBetweenCharactersAndStillSave) {
  // With the two-byte character after it the name is 260 bytes long. A cut at 259 would leave half
  // the character, so the whole character goes and 258 bytes remain.
  const std::string a258(258, 'a');
  // Followed by a three-byte character this is also 260 bytes; a cut at 259 would keep two bytes
  // of it, so the result goes back to 257.
  const std::string a257(257, 'a');
  // For the profile file the limit applies to the joined path: the directory, a slash and the
  // letters make 258 bytes, and the four-byte character would bring it to 262. The number of
  // letters is derived from the directory's length, so the cut falls inside the character wherever
  // the temporary directory lies.
  load("<site name=\"" + a258 + "\xc3\xa9\" url=\"" + a257 + "\xe6\x97\xa5\"><policy type=\"dynamic\"><file name=\"" +
       std::string(259 - dir_.path().size() - 2, 'p') + "\xf0\x9f\x98\x80\"/></policy></site>");
  EXPECT_EQ(config_->site_name, a258);
  EXPECT_EQ(config_->site_url, a257);
  EXPECT_EQ(config_->profile_file, dir_.path() + "/" + std::string(259 - dir_.path().size() - 2, 'p'));
  // A text that fits keeps its last character.
  load_root("name=\"" + a257 + "\xc3\xa9\"");
  // 257 bytes and a two-byte character are exactly 259, the longest text that is kept whole.
  EXPECT_EQ(config_->site_name, a257 + "\xc3\xa9");

  load("<site name=\"" + a258 + "\xc3\xa9\"/>");
  const std::string saved = dir_.file("saved.xml");
  // The save has to succeed on a name that was cut; half a character in it would be invalid UTF-8,
  // and the new file would be refused.
  ASSERT_GT(config_save(saved.c_str(), *config_), 0);
  auto reloaded = fresh_config(dir_.path());
  config_load("saved.xml", *reloaded);
  EXPECT_EQ(reloaded->site_name, a258);
}

}  // namespace
}  // namespace bastivo

namespace bastivo {
namespace {

// What config_load found, as (element, attribute, value, line, message).
struct Found {
  std::string element;
  std::string attribute;
  std::string value;
  int line = 0;
  std::string message;
  bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << "{<" << f.element << "> " << f.attribute << "=\"" << f.value << "\" line " << f.line << ": "
            << f.message << "}";
}

std::vector<Found> found(const ConfigReport& report) {
  std::vector<Found> out;
  for (const ConfigFinding& f : report.findings) {
    EXPECT_EQ(f.severity, ConfigFinding::Severity::warning) << f.message;
    out.push_back({f.element, f.attribute, f.value, f.line, f.message});
  }
  return out;
}

class ConfigFindingsTest : public ::testing::Test {
 protected:
  // Loads xml as config.xml with a report; returns what went to standard
  // error (nothing: with a report the caller says the findings).
  std::string load(const std::string& xml) {
    dir_.write("config.xml", xml);
    testing::internal::CaptureStderr();
    EXPECT_EQ(config_load("config.xml", *config_, nullptr, &report_), 0);
    return testing::internal::GetCapturedStderr();
  }

  // What a save of the record writes.
  std::string saved_text() {
    const std::string saved = dir_.file("saved.xml");
    EXPECT_GT(config_save(saved.c_str(), *config_), 0);
    std::ifstream in(saved);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  // The load found exactly one thing, said in a message that holds text; or,
  // for an empty text, nothing.
  void expect_one_finding(const char* text) {
    if (text[0] == '\0') {
      EXPECT_TRUE(report_.findings.empty());
      return;
    }
    ASSERT_EQ(report_.findings.size(), 1u);
    EXPECT_NE(report_.findings[0].message.find(text), std::string::npos) << report_.findings[0].message;
  }

  TempDir dir_{"config-findings"};
  std::unique_ptr<SiteConfig> config_ = fresh_config(dir_.path());
  ConfigReport report_;
};

// A second <trust> used to win without a word, so that an address pasted
// at the end skipped every rule; the other single elements are read in turn
// as well. They still are, for stored files keep starting, and each
// repetition is a finding that names both lines and what is in force.
TEST_F(ConfigFindingsTest, RepeatedSingleElementsAreReadAsBeforeAndNamed) {
  const std::string document = R"(<?xml version="1.0"?>
<site name="s" ip="127.0.0.1" port="80" listen_port="8000">
 <ssl><file type="server certificate" name="a.pem"/></ssl>
 <policy type="dynamic"><trust ip="10.0.0.1"/></policy>
 <authentication status="valid"><file name="first"/></authentication>
 <dos-protect enable="1"><ip max="600" damp="30" timeout="0"/></dos-protect>
 <log><file type="access" name=" " enable="1"/></log>
 <ssl><file type="server certificate" name="b.pem"/></ssl>
 <policy type="dynamic"><trust ip="203.0.113.7"/><trust/></policy>
 <authentication status="invalid"><file name="second"/></authentication>
 <dos-protect enable="0"><ip max="0" damp="5" timeout="9"/></dos-protect>
 <log><file type="access" name=" " enable="0"/></log>
</site>
)";
  EXPECT_EQ(load(document), "");
  // Resolved exactly as before: the later <trust> with an ip, protection
  // and authentication on when either says so, later values replacing.
  const SiteConfig& c = *config_;
  EXPECT_EQ(c.trust_ip, IpAddress::v4(0xCB007107u));
  EXPECT_EQ(c.server_certificate, working_directory() + "/ssl/b.pem");
  EXPECT_EQ(c.auth_status, 1);
  EXPECT_EQ(c.auth_file, working_directory() + "/auth/second");
  EXPECT_EQ(c.dos_enable, 1);
  EXPECT_EQ(c.dos_table->max, 600u);
  EXPECT_EQ(c.dos_table->damp, 5);
  EXPECT_EQ(c.dos_table->timeout, 9);
  EXPECT_EQ(c.access_log_enable, 0);

  const std::string trust = "the one on line 9 is in force: ip=\"203.0.113.7\"";
  EXPECT_EQ(found(report_),
            (std::vector<Found>{
                {"ssl", "", "", 8,
                 "line 8: <ssl> is given again (first on line 3); each is read in turn, and a later file of one type "
                 "replaces an earlier one"},
                {"authentication", "", "", 10,
                 "line 10: <authentication> is given again (first on line 5); each is read in turn: authentication "
                 "is on when any of them has status=\"valid\", and a later password file replaces an earlier one"},
                {"dos-protect", "", "", 11,
                 "line 11: <dos-protect> is given again (first on line 6); each is read in turn: DoS protection is "
                 "on when any of them has enable=\"1\", and a later max, damp or timeout other than 0 replaces an "
                 "earlier one"},
                {"log", "", "", 12,
                 "line 12: <log> is given again (first on line 7); each is read in turn, and a later setting of a "
                 "log replaces an earlier one"},
                {"trust", "ip", "203.0.113.7", 9, "line 9: <trust> is given again (first on line 4); " + trust},
                {"trust", "ip", "", 9, "line 9: <trust> is given again (first on line 4); " + trust},
            }));

  // Without a report the same findings go to standard error, each as the
  // line a start prints.
  config_ = fresh_config(dir_.path());
  testing::internal::CaptureStderr();
  EXPECT_EQ(config_load("config.xml", *config_), 0);
  std::string expected;
  for (const ConfigFinding& f : report_.findings) expected += finding_text(f) + "\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
  EXPECT_EQ(expected.substr(0, 20), "config.xml: line 8: ");

  // One of each is no finding, and trusts that give no ip say so.
  report_ = ConfigReport{};
  config_ = fresh_config(dir_.path());
  load("<site><policy type=\"dynamic\"><trust/><trust/></policy><log/><ssl/></site>");
  ASSERT_EQ(report_.findings.size(), 1u);
  EXPECT_EQ(report_.findings[0].message,
            "line 1: <trust> is given again (first on line 1); none of them gives an ip, so no address is trusted");
}

// A misspelt name used to be ignored without a word, so that
// <dos-protect enabel="1"> left DoS protection off and <filter
// type="basics"> dropped every keyword rule. They are still ignored, as
// stored files have always been read, and each is a finding that names it,
// its line and the nearest known name.
TEST_F(ConfigFindingsTest, UnknownNamesAreIgnoredAndNamedWithTheNearestKnownOne) {
  const std::string document = R"(<?xml version="1.0"?>
<site name="s" ip="127.0.0.1" port="80" listen_port="8000" listen-port="9000">
 <dos-protection enable="1"><ip max="5"/></dos-protection>
 <dos-protect enabel="1"/>
 <policy type="static">
  <filter type="basics"><rule name="x" keyword="x" status="valid" group="1"/></filter>
  <filter type="method"><rule keyword="GET" status="valid" descripton="Fetch"/></filter>
 </policy>
 <policy type="dynamic"><trust ip="10.0.0.1" range="all"><note/></trust></policy>
 <ssl enable="1"><file type="server cert" name="a.pem"/></ssl>
 <log><file type="access" name=" " enable="1" formats="json"/></log>
</site>
)";
  EXPECT_EQ(load(document), "");
  // Nothing of what is unknown is read.
  const SiteConfig& c = *config_;
  EXPECT_EQ(c.listen_port, 8000);
  EXPECT_EQ(c.dos_enable, 0);
  EXPECT_EQ(c.dos_table->max, 0u);
  EXPECT_TRUE(list_empty(c.basic_rules));
  EXPECT_EQ(rules(c.method_rules), (std::vector<Rule>{{"GET", 1, 0, 0, std::nullopt, "", false}}));
  EXPECT_EQ(c.server_certificate, "");
  EXPECT_EQ(c.trust_ip, IpAddress::v4(0x0A000001u));
  EXPECT_EQ(c.access_log_enable, 1);

  EXPECT_EQ(found(report_),
            (std::vector<Found>{
                {"site", "listen-port", "9000", 2,
                 "line 2: listen-port is not an attribute of <site> and is ignored; the nearest known name is "
                 "listen_port"},
                {"dos-protection", "", "", 3,
                 "line 3: <dos-protection> is not an element of <site> and is ignored; the nearest known name is "
                 "<dos-protect>"},
                {"dos-protect", "enabel", "1", 4,
                 "line 4: enabel is not an attribute of <dos-protect> and is ignored; the nearest known name is "
                 "enable"},
                {"filter", "type", "basics", 6,
                 "line 6: <filter> in <policy type=\"static\"> has no type \"basics\", so it is ignored with all it "
                 "holds; the nearest known type is \"basic\""},
                {"rule", "descripton", "Fetch", 7,
                 "line 7: descripton is not an attribute of <rule> in <filter type=\"method\"> and is ignored; the "
                 "nearest known name is description"},
                {"trust", "range", "all", 9,
                 "line 9: range is not an attribute of <trust> in <policy type=\"dynamic\"> and is ignored; the "
                 "nearest known name is ip"},
                {"note", "", "", 9,
                 "line 9: <note> is ignored: <trust> in <policy type=\"dynamic\"> holds no elements"},
                {"ssl", "enable", "1", 10, "line 10: enable is ignored: <ssl> takes no attributes"},
                {"file", "type", "server cert", 10,
                 "line 10: <file> in <ssl> has no type \"server cert\", so it is ignored with all it holds; the "
                 "nearest known type is \"server certificate\""},
                {"file", "formats", "json", 11,
       "line 11: formats is not an attribute of <file> in <log> and is ignored; the nearest known name is "
       "format"},
            }));
}

// What the writer writes is never unknown: a saved document, read again,
// draws no finding about a name, also a log's <file> without a type (the
// writer's form for a log without a path).
TEST_F(ConfigFindingsTest, NothingTheWriterWritesIsAnUnknownName) {
  for (const char* document : {kFullDocument, "<site/>"}) {
    report_ = ConfigReport{};
    config_ = fresh_config(dir_.path());
    load(document);
    const std::string saved = dir_.file("saved.xml");
    ASSERT_GT(config_save(saved.c_str(), *config_), 0);
    report_ = ConfigReport{};
    config_ = fresh_config(dir_.path());
    load(dir_.read("saved.xml"));
    EXPECT_EQ(found(report_), std::vector<Found>{}) << dir_.read("saved.xml");
  }
}

// A rule whose name its list holds already is skipped, as it always was;
// the finding says which one stays in force. Names are looked up in an index
// of the list, also past line 65535 and for entries the list held before.
TEST_F(ConfigFindingsTest, RepeatedRuleNamesKeepTheFirstAndNameItsLine) {
  ASSERT_EQ(add_basic_rule("listed", "x", 1, 1, nullptr, config_->basic_rules), 0);
  std::string document = "<?xml version=\"1.0\"?>\n<site>\n <policy type=\"static\">\n  <filter type=\"method\">\n"
                         "   <rule keyword=\"GET\" status=\"valid\"/>\n   <rule keyword=\"GET\" status=\"invalid\"/>\n"
                         "  </filter>\n  <filter type=\"basic\">\n";
  // Lines 9 to 70008: r0 to r69999.
  for (int i = 0; i < 70000; ++i) {
    document += "   <rule name=\"r" + std::to_string(i) + "\" keyword=\"w" + std::to_string(i) + "\" status=\"valid\"/>\n";
  }
  document +=
      "   <rule name=\"r0\" keyword=\"again\" status=\"invalid\"/>\n"           // 70009
      "   <rule name=\"listed\" keyword=\"y\" status=\"valid\"/>\n"              // 70010
      "  </filter>\n  <filter type=\"basic\">\n"
      "   <rule name=\"r69999\" keyword=\"other filter\" status=\"valid\"/>\n"  // 70013
      "  </filter>\n </policy>\n</site>\n";
  EXPECT_EQ(load(document), "");
  EXPECT_EQ(found(report_),
            (std::vector<Found>{
                {"rule", "keyword", "GET", 6,
                 "line 6: <rule keyword=\"GET\"> in <filter type=\"method\"> has the name of the rule on line 5, "
                 "which is in force; this one is skipped"},
                {"rule", "name", "r0", 70009,
                 "line 70009: <rule name=\"r0\"> in <filter type=\"basic\"> has the name of the rule on line 9, which "
                 "is in force; this one is skipped"},
                {"rule", "name", "listed", 70010,
                 "line 70010: <rule name=\"listed\"> in <filter type=\"basic\"> has the name of a rule listed "
                 "already, which stays in force; this one is skipped"},
                {"rule", "name", "r69999", 70013,
                 "line 70013: <rule name=\"r69999\"> in <filter type=\"basic\"> has the name of the rule on line "
                 "70008, which is in force; this one is skipped"},
            }));
  const std::vector<Rule> basics = rules(config_->basic_rules);
  ASSERT_EQ(basics.size(), 70001u);
  EXPECT_EQ(basics[0].keyword, "x");
  EXPECT_EQ(basics[1].keyword, "w0");
  EXPECT_EQ(basics[1].status, 1);
  EXPECT_EQ(basics.back().keyword, "w69999");
  EXPECT_EQ(rules(config_->method_rules), (std::vector<Rule>{{"GET", 1, 0, 0, std::nullopt, "", false}}));
}

// A stop asked for while a large rule set loads ends the load at the next
// rule: the result says so, and nothing is reported as read.
TEST_F(ConfigFindingsTest, AnInterruptedLoadEndsAtOnceAndSaysSo) {
  std::string document = "<site ip=\"127.0.0.1\"><policy type=\"static\"><filter type=\"basic\">";
  for (int i = 0; i < 100; ++i) document += "<rule name=\"r" + std::to_string(i) + "\" keyword=\"k\"/>";
  document += "</filter></policy><policy type=\"dynamic\"><trust ip=\"10.0.0.1\"/><trust ip=\"10.0.0.2\"/></policy></site>";
  dir_.write("config.xml", document);
  std::atomic<int> interrupt{SIGTERM};
  report_.interrupt = &interrupt;
  std::string problem;
  testing::internal::CaptureStderr();
  EXPECT_EQ(config_load("config.xml", *config_, &problem, &report_), -2);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(problem, dir_.file("config.xml") + " was not read to its end: the load was interrupted");
  EXPECT_TRUE(list_empty(config_->basic_rules));
  EXPECT_EQ(config_->trust_ip, IpAddress::v4(0u));
  EXPECT_TRUE(report_.findings.empty());

  interrupt = 0;
  EXPECT_EQ(config_load("config.xml", *config_, &problem, &report_), 0);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(rules(config_->basic_rules).size(), 100u);
  EXPECT_EQ(report_.findings.size(), 1u);
}

}  // namespace
// The DoS answer and the metrics endpoint: what is read, what a value that
// cannot be used keeps (with a finding naming it), and that a file which
// never set them is written without them.
TEST_F(ConfigFindingsTest, DosStatusAndMetricsAreReadOrKeepTheirDefaults) {
  struct Case {
    const char* elements;
    uint8_t dos_status;
    uint8_t metrics_enable;
    const char* metrics_address;
    uint16_t metrics_port;
    const char* finding;  // the one finding's message, or empty for none
  };
  const Case cases[] = {
      {"", kDosAnswer600, 0, "127.0.0.1", 9145, ""},
      {R"(<dos-protect status="429"/><metrics enable="1" address="10.1.2.3" port="9200"/>)", kDosAnswer429, 1,
       "10.1.2.3", 9200, ""},
      {R"(<dos-protect status="600"/>)", kDosAnswer600, 0, "127.0.0.1", 9145, ""},
      {R"(<dos-protect status="503"/>)", kDosAnswer600, 0, "127.0.0.1", 9145,
       "status=\"503\" is not one of 600, 429; 600 stays"},
      {R"(<metrics enable="1" address="localhost"/>)", kDosAnswer600, 1, "127.0.0.1", 9145,
       "address=\"localhost\" of <metrics> is not an IPv4 address in dotted decimal, so the metrics endpoint listens "
       "on 127.0.0.1"},
      // Only the port differs from the defaults: the element is written.
      {R"(<metrics port="9999"/>)", kDosAnswer600, 0, "127.0.0.1", 9999, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    report_ = ConfigReport{};
    config_ = fresh_config(dir_.path());
    load(std::string("<site>") + c.elements + "</site>");
    EXPECT_EQ(config_->access_log_format, 0);
    EXPECT_EQ(config_->dos_status, c.dos_status);
    EXPECT_EQ(config_->metrics_enable, c.metrics_enable);
    char address[16];
    format_ipv4(config_->metrics_address, address);
    EXPECT_STREQ(address, c.metrics_address);
    EXPECT_EQ(config_->metrics_port, c.metrics_port);
    expect_one_finding(c.finding);
    const std::string text = saved_text();
    EXPECT_EQ(text.find("status=\"429\"") != std::string::npos, c.dos_status == kDosAnswer429) << text;
    EXPECT_EQ(text.find("<metrics") != std::string::npos, c.metrics_enable == 1 || c.metrics_port != 9145) << text;
  }
}

// The balancers and proxies whose word on the client is taken: each <from>
// that names an address or a network is one, given twice it is one; one
// that names neither trusts nothing and is said (a configuration test
// fails on it); the writer writes <real-ip> only for a site that uses it.
TEST_F(ConfigFindingsTest, RealIpPeersAreReadSavedBackOrSaid) {
  struct Case {
    const char* elements;
    uint8_t proxy_protocol;
    std::vector<std::string> from;
    const char* finding;
  };
  const Case cases[] = {
      {"", 0, {}, ""},
      {R"(<real-ip proxy_protocol="1"><from ip="127.0.0.1"/></real-ip>)", 1, {"127.0.0.1"}, ""},
      {R"(<real-ip><from ip="[::1]"/><from ip="192.168.7.9/24"/><from ip="::1"/></real-ip>)", 0,
       {"::1", "192.168.7.0/24"}, ""},
      {R"(<real-ip proxy_protocol="0"/>)", 0, {}, ""},
      {R"(<real-ip proxy_protocol="1"><from ip="balancer.internal"/><from ip="10.0.0.2"/></real-ip>)", 1,
       {"10.0.0.2"},
       "line 1: ip=\"balancer.internal\" of <from> in <real-ip> is not an IPv4 or IPv6 address or a network "
       "(address/length), so it trusts no peer"},
      {R"(<real-ip proxy_protocol="1"><from ip="10.0.0.0/33"/></real-ip>)", 1, {}, "ip=\"10.0.0.0/33\" of <from>"},
      {R"(<real-ip proxy_protocol="1"><from/></real-ip>)", 1, {}, "<from> in <real-ip> has no ip"},
      {R"(<real-ip proxy_protocol="yes"><from ip="::1"/></real-ip>)", 0, {"::1"},
       "proxy_protocol=\"yes\" is not one of 0, 1; 0 stays"},
      {R"(<real-ip proxy_protocol="1"><form ip="::1"/></real-ip>)", 1, {},
       "<form> is not an element of <real-ip> and is ignored; the nearest known name is <from>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.elements);
    report_ = ConfigReport{};
    config_ = fresh_config(dir_.path());
    load(std::string("<site>") + c.elements + "</site>");
    EXPECT_EQ(config_->real_ip_proxy_protocol, c.proxy_protocol);
    std::vector<std::string> from;
    for (const IpNetwork& n : config_->real_ip_from) from.push_back(network_text(n));
    EXPECT_EQ(from, c.from);
    expect_one_finding(c.finding);

    const std::string text = saved_text();
    EXPECT_EQ(text.find("<real-ip") != std::string::npos, c.proxy_protocol == 1 || !c.from.empty()) << text;
    report_ = ConfigReport{};
    config_ = fresh_config(dir_.path());
    load(text);
    EXPECT_TRUE(report_.findings.empty());
    EXPECT_EQ(config_->real_ip_proxy_protocol, c.proxy_protocol);
    from.clear();
    for (const IpNetwork& n : config_->real_ip_from) from.push_back(network_text(n));
    EXPECT_EQ(from, c.from) << text;
  }
}

// The format of the access and attack logs: what each log knows is taken,
// anything else is said and leaves the default; a save writes it only when
// it is not the default.
TEST_F(ConfigFindingsTest, LogFormatsAreReadOrSaid) {
  struct Case {
    const char* access;
    const char* attack;
    LogFormat access_format;
    uint8_t attack_json;
    const char* finding;
  };
  const Case cases[] = {
      {"combined", "json", LogFormat::combined, 1, ""},
      {"json", "default", LogFormat::json, 0, ""},
      {"Combined", "", LogFormat::standard, 0,
       "format=\"Combined\" is not one of default, combined, json; default stays"},
      {"", "combined", LogFormat::standard, 0,
       "format=\"combined\" is not one of default, json; default stays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.access) + "/" + c.attack);
    report_ = ConfigReport{};
    config_ = fresh_config(dir_.path());
    auto file = [](const char* type, const char* format) {
      return std::string("<file type=\"") + type + "\" name=\" \" enable=\"1\"" +
             (format[0] != '\0' ? std::string(" format=\"") + format + "\"" : std::string()) + "/>";
    };
    load("<site><log>" + file("access", c.access) + file("attack", c.attack) + "</log></site>");
    EXPECT_EQ(config_->access_log_format, static_cast<uint8_t>(c.access_format));
    EXPECT_EQ(config_->attack_log_json, c.attack_json);
    expect_one_finding(c.finding);
    const std::string text = saved_text();
    EXPECT_EQ(text.find("format=") != std::string::npos,
              c.access_format != LogFormat::standard || c.attack_json != 0)
        << text;
  }
}

}  // namespace bastivo
