// The request checks: method, buffer length, file type and basic rules, the
// trusted client and DoS protection in front of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "checks/learning.h"
#include "checks/request_checks.h"
#include "config/profile.h"
#include "config/site_config.h"
#include "rules/rule_list.h"
#include "tests/support/ip_of.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_request.h"

namespace bastivo {
namespace {

constexpr IpAddress kClient = IpAddress::v4(0x0A000002);   // 10.0.0.2
constexpr IpAddress kTrusted = IpAddress::v4(0xC0A80005);  // 192.168.0.5
constexpr char kUntouched[] = "untouched";

struct Request : test::TestRequest {
  Request() { client_ip = kClient; }
};

class ChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_init(&config, nullptr);
    config.trust_ip = kTrusted;
  }
  void TearDown() override { config_free(&config); }

  // A verdict whose reason a passed request must leave alone.
  int check(const Request& request, int64_t now = 100) {
    verdict = Verdict{};
    std::strcpy(verdict.reason, kUntouched);
    return check_request(request.facts(), config, now, verdict);
  }
  std::string reason() const { return verdict.reason; }
  // What the refusal is answered with: 600 for DoS protection, 403 for the
  // rules; 0 while nothing refused.
  int status() const { return verdict.status; }

  SiteConfig config;
  Verdict verdict;
};

using Setup = void (*)(SiteConfig&);

RuleEntry& last_rule(ListLink& list) { return *static_cast<RuleEntry*>(list.prev); }

void get_only(SiteConfig& c) {
  add_method_rule("GET", nullptr, 1, c.method_rules);
  add_method_rule("POST", nullptr, 0, c.method_rules);
}
void get_post_head(SiteConfig& c) {
  for (const char* method : {"GET", "POST", "HEAD"}) add_method_rule(method, nullptr, 1, c.method_rules);
}
void nothing(SiteConfig&) {}
void longer_rule(SiteConfig& c) { add_method_rule("GETX", nullptr, 1, c.method_rules); }
// Rules that admit the longer methods, so that the file type and keyword
// checks get to see them.
void longer_methods_xss(SiteConfig& c) {
  for (const char* method : {"GET", "POST", "GETX", "POSTXYZ"}) add_method_rule(method, nullptr, 1, c.method_rules);
  add_file_rule(".htm", "\\.htm$", 1, nullptr, c.file_rules);
  add_basic_rule("xss", "<script", 1, 1, nullptr, c.basic_rules);
}
void longer_methods_htm_on(SiteConfig& c) {
  longer_methods_xss(c);
  c.file_filter_enable = 1;
}
void url_10(SiteConfig& c) {
  get_post_head(c);
  add_buffer_rule("Url", nullptr, 10, 1, c.buffer_rules);
}
void lower_url(SiteConfig& c) {
  get_post_head(c);
  add_buffer_rule("url", nullptr, 1, 1, c.buffer_rules);
}
void url_off(SiteConfig& c) {
  get_post_head(c);
  add_buffer_rule("Url", nullptr, 1, 0, c.buffer_rules);
}
void htm_rule(SiteConfig& c) {
  get_post_head(c);
  add_file_rule(".htm", "\\.htm$", 1, nullptr, c.file_rules);
}
void htm_filter_on(SiteConfig& c) {
  htm_rule(c);
  c.file_filter_enable = 1;
}
void htm_filter_two(SiteConfig& c) {
  htm_rule(c);
  c.file_filter_enable = 2;
}
void file_rule_off(SiteConfig& c) {
  get_post_head(c);
  add_file_rule(".htm", "\\.htm$", 0, nullptr, c.file_rules);
  c.file_filter_enable = 1;
}
void xss(SiteConfig& c) {
  get_post_head(c);
  add_basic_rule("xss", "<script", 1, 1, nullptr, c.basic_rules);
}
void xss_behind_rule_off(SiteConfig& c) {
  get_post_head(c);
  add_basic_rule("off", "<script", 0, 1, nullptr, c.basic_rules);
  add_basic_rule("xss", "script", 1, 1, nullptr, c.basic_rules);
}
// Every method a REST API, a CORS pre-flight or an uptime monitor sends, in
// force, with one rule of each pattern list.
void rest_methods(SiteConfig& c) {
  for (const char* method : {"GET", "POST", "HEAD", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
    add_method_rule(method, nullptr, 1, c.method_rules);
  }
  add_file_rule(".bak", "\\.bak$", 1, nullptr, c.file_rules);
  add_basic_rule("xss", "<script", 1, 1, nullptr, c.basic_rules);
  c.file_filter_enable = 1;
}
// Rules that read places other than the target leave the target alone.
void rules_elsewhere(SiteConfig& c) {
  get_post_head(c);
  add_file_rule(".htm", "\\.htm$", 1, nullptr, c.file_rules);
  add_basic_rule("xss", "<script", 1, 1, nullptr, c.basic_rules);
  last_rule(c.file_rules).places = place_bit(Place::uploads);
  last_rule(c.basic_rules).places = place_bit(Place::cookies) | place_bit(Place::body);
  c.file_filter_enable = 1;
}
// A detector rule after a pattern rule, and one out of force.
void detectors(SiteConfig& c) {
  get_post_head(c);
  add_basic_rule("xss", "<script", 1, 1, nullptr, c.basic_rules);
  add_detector_rule("shell_off", "shell", nullptr, 0, 1, nullptr, c.basic_rules);
  add_detector_rule("sqli", "sql", nullptr, 1, 2, nullptr, c.basic_rules);
  add_detector_rule("cmd", "shell", nullptr, 1, 1, nullptr, c.basic_rules);
}
void every_check(SiteConfig& c) {
  add_method_rule("GET", nullptr, 1, c.method_rules);
  add_buffer_rule("Url", nullptr, 12, 1, c.buffer_rules);
  add_file_rule(".htm", "\\.htm$", 1, nullptr, c.file_rules);
  add_basic_rule("xss", "<script", 1, 1, nullptr, c.basic_rules);
  c.file_filter_enable = 1;
}

// The label becomes part of the test's name, so it must be unique and hold only letters, digits
// and underscores.
struct CheckCase {
  const char* label;
  Setup setup;
  const char* method;
  const char* target;
  int verdict;
  const char* reason;  // for refusals
};

const CheckCase kCases[] = {
    {"post_refused_when_only_get_in_force", get_only, "POST", "/", 1, "METHOD"},
    {"get_passes", get_only, "GET", "/", 0, nullptr},
    // Methods are compared whole, never by prefix.
    {"getx_refused_by_get_rule", get_only, "GETX", "/", 1, "METHOD"},
    {"postxyz_refused_by_post_rule", get_post_head, "POSTXYZ", "/", 1, "METHOD"},
    {"shorter_method_refused_by_longer_rule", get_post_head, "GE", "/", 1, "METHOD"},
    // A method a rule allows is checked like any other and can pass.
    {"allowed_getx_passes", longer_methods_xss, "GETX", "/", 0, nullptr},
    {"allowed_getx_matched_by_basic_check", longer_methods_xss, "GETX", "/?q=<script>", 1, "BASIC:xss"},
    {"allowed_postxyz_matched_by_file_check", longer_methods_htm_on, "POSTXYZ", "/a.htm", 1, "FILE_TYPE"},
    {"empty_method_list_refuses", nothing, "GET", "/", 1, "METHOD"},
    {"rule_longer_than_method_refuses", longer_rule, "GET", "/", 1, "METHOD"},
    {"url_at_limit_passes", url_10, "GET", "/123456789", 0, nullptr},
    {"url_over_limit_refused", url_10, "GET", "/1234567890", 1, "BUFFER_LIMIT"},
    {"lower_case_url_rule_ignored", lower_url, "GET", "/a-long-target", 0, nullptr},
    {"buffer_rule_not_in_force_ignored", url_off, "GET", "/a-long-target", 0, nullptr},
    {"file_filter_off_skips_file_rules", htm_rule, "GET", "/a.htm", 0, nullptr},
    {"file_filter_must_be_exactly_one", htm_filter_two, "GET", "/a.htm", 0, nullptr},
    {"file_rule_refuses_get", htm_filter_on, "GET", "/a.htm", 1, "FILE_TYPE"},
    {"file_rule_anchors_at_end_of_target", htm_filter_on, "GET", "/a.htm?x=1", 0, nullptr},
    {"allowed_getx_passes_file_check", longer_methods_htm_on, "GETX", "/b", 0, nullptr},
    {"file_rule_refuses_post", htm_filter_on, "POST", "/a.htm", 1, "FILE_TYPE"},
    {"file_rule_not_in_force_ignored", file_rule_off, "GET", "/a.htm", 0, nullptr},
    {"basic_rule_refuses_get", xss, "GET", "/?q=<script>", 1, "BASIC:xss"},
    {"basic_rule_refuses_post", xss, "POST", "/login?q=<script>", 1, "BASIC:xss"},
    {"basic_rule_not_in_force_does_not_stop_walk", xss_behind_rule_off, "GET", "/?q=<script>", 1, "BASIC:xss"},
    {"head_passes_basic_check", xss, "HEAD", "/index.html", 0, nullptr},
    {"head_passes_file_check", htm_filter_on, "HEAD", "/", 0, nullptr},
    {"head_matched_by_file_check", htm_filter_on, "HEAD", "/a.htm", 1, "FILE_TYPE"},
    {"put_passes", rest_methods, "PUT", "/api/items/7", 0, nullptr},
    {"put_refused_by_basic_rule", rest_methods, "PUT", "/api/items/7?<script>", 1, "BASIC:xss"},
    {"delete_passes", rest_methods, "DELETE", "/api/items/7", 0, nullptr},
    {"delete_refused_by_file_rule", rest_methods, "DELETE", "/site.bak", 1, "FILE_TYPE"},
    {"patch_passes", rest_methods, "PATCH", "/api/items/7", 0, nullptr},
    {"patch_refused_by_basic_rule", rest_methods, "PATCH", "/api/<script>", 1, "BASIC:xss"},
    {"options_passes", rest_methods, "OPTIONS", "/api/items", 0, nullptr},
    {"options_refused_by_basic_rule", rest_methods, "OPTIONS", "/?<script>", 1, "BASIC:xss"},
    {"head_refused_by_file_rule", rest_methods, "HEAD", "/backup/site.bak", 1, "FILE_TYPE"},
    {"post_refused_by_file_rule", rest_methods, "POST", "/backup/site.bak", 1, "FILE_TYPE"},
    {"method_listed_but_off_refused", get_only, "POST", "/", 1, "METHOD"},
    // A rule that reads other places never reads the target.
    {"rules_of_other_places_pass_the_target", rules_elsewhere, "GET", "/a.htm?q=<script>", 0, nullptr},
    // Detectors read the path and each query value, split before the
    // escapes are undone: a raw '&' parts values, an escaped one is inside.
    {"detector_refuses_a_value", detectors, "GET", "/item?id=1%27%20or%20%271%27=%271", 1, "BASIC:sqli"},
    {"detector_reads_the_path", detectors, "GET", "/item/1'%20or%201=1--", 1, "BASIC:sqli"},
    {"detector_reads_an_escaped_ampersand_inside_the_value", detectors, "GET", "/ping?host=x%26%26whoami", 1,
     "BASIC:cmd"},
    {"detector_reads_a_raw_ampersand_as_two_values", detectors, "GET", "/ping?host=x&&whoami", 0, nullptr},
    {"detector_reads_plus_as_a_blank", detectors, "GET", "/?q=1+or+1=1", 1, "BASIC:sqli"},
    {"detector_passes_ordinary_values", detectors, "GET", "/search?q=O%27Brien&sort=price+desc", 0, nullptr},
    {"pattern_before_detector", detectors, "GET", "/?q=<script>&id=1+or+1=1", 1, "BASIC:xss"},
    {"detector_not_in_force_skipped", detectors, "GET", "/?q=;uname", 1, "BASIC:cmd"},
    {"detector_refuses_post", detectors, "POST", "/?id=1+or+1=1", 1, "BASIC:sqli"},
    // The first check that refuses decides the reason.
    {"method_before_buffer", every_check, "PUT", "/a-long-target.htm", 1, "METHOD"},
    {"buffer_before_file", every_check, "GET", "/long-target.htm", 1, "BUFFER_LIMIT"},
    {"file_before_basic", every_check, "GET", "/<script.htm", 1, "FILE_TYPE"},
    {"all_checks_pass", every_check, "GET", "/index.php", 0, nullptr},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CheckCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.label; }

// ChecksTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class CheckCaseTest : public ChecksTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckCaseTest, Verdict) {
  const CheckCase& c = GetParam();
  c.setup(config);
  Request request;
  request.method = c.method;
  request.target = c.target;
  EXPECT_EQ(check(request), c.verdict);
  EXPECT_EQ(verdict.kind, c.verdict ? VerdictKind::refused : VerdictKind::passed);
  EXPECT_EQ(status(), c.verdict ? 403 : 0);
  if (c.reason != nullptr) {
    EXPECT_EQ(reason(), c.reason);
  }
  Verdict again;
  EXPECT_EQ(check_rules(request.facts(), config, again), c.verdict);
  EXPECT_STREQ(again.reason, c.verdict ? verdict.reason : "");
}

INSTANTIATE_TEST_SUITE_P(Rules, CheckCaseTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The verdict names the rule that refused (the per-rule counts and the
// replay report go by it), and none where the refusal names no rule.
TEST_F(ChecksTest, VerdictNamesTheRuleThatRefused) {
  every_check(config);
  struct Case {
    const char* method;
    const char* target;
    const char* rule;  // null: none
  };
  const Case cases[] = {
      {"PUT", "/", nullptr},
      {"GET", "/long-target.htm", "Url"},
      {"GET", "/a.htm", ".htm"},
      {"GET", "/<script", "xss"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Request request;
    request.method = c.method;
    request.target = c.target;
    ASSERT_EQ(check(request), 1);
    if (c.rule == nullptr) {
      EXPECT_EQ(verdict.rule, nullptr);
    } else {
      ASSERT_NE(verdict.rule, nullptr);
      EXPECT_EQ(verdict.rule->name, c.rule);
    }
  }
  Request fine;
  fine.target = "/index.php";
  EXPECT_EQ(check(fine), 0);
  EXPECT_EQ(verdict.rule, nullptr);
}

// A detector rule counts what it refuses, is the rule check_rules names,
// and a rule that names no detector never runs.
TEST_F(ChecksTest, DetectorRulesCountTheirRefusalsAndAreNamed) {
  get_post_head(config);
  std::string error;
  ASSERT_EQ(add_detector_rule("typo", "sqll", nullptr, 1, 2, nullptr, config.basic_rules, &error), -2);
  ASSERT_EQ(add_detector_rule("path", "path", nullptr, 1, 6, nullptr, config.basic_rules), 0);
  const RuleEntry& typo = *static_cast<const RuleEntry*>(config.basic_rules.next);
  const RuleEntry& path = *static_cast<const RuleEntry*>(config.basic_rules.prev);
  Request request;
  request.target = "/download?file=..%2f..%2fetc%2fpasswd";
  for (int i = 0; i < 3; ++i) {
    Verdict refusing;
    EXPECT_EQ(check_rules(request.facts(), config, refusing), 1);
    EXPECT_EQ(refusing.rule, &path);
    EXPECT_STREQ(refusing.reason, "BASIC:path");
  }
  EXPECT_EQ(path.hits.load(), 3u);
  EXPECT_EQ(typo.hits.load(), 0u);
  request.target = "/download?file=report.pdf";
  EXPECT_EQ(check(request), 0);
  EXPECT_EQ(path.hits.load(), 3u);
}

TEST_F(ChecksTest, EachHeaderLimitAppliesToItsOwnLength) {
  get_post_head(config);
  const char* names[] = {"Query", "Authorization", "Cookie", "Referer", "User-Agent"};
  // All five limits are equal and there is no Url rule, so the length of the target as a whole
  // plays no part.
  for (const char* name : names) add_buffer_rule(name, nullptr, 5, 1, config.buffer_rules);

  const auto at_limit = [] {
    Request r;
    r.target = "/p?12345";
    r.cookie = r.user_agent = r.authorization = r.referer = "12345";
    return r;
  };
  EXPECT_EQ(check(at_limit()), 0);

  for (const char* name : names) {
    SCOPED_TRACE(name);
    // Starting again from the request at its limits leaves one field at 6 characters and the
    // others at 5, so only the named rule can refuse it.
    Request r = at_limit();
    const std::string name_text = name;
    if (name_text == "Query") r.target += "6";
    if (name_text == "Authorization") r.authorization += "6";
    if (name_text == "Cookie") r.cookie += "6";
    if (name_text == "Referer") r.referer += "6";
    if (name_text == "User-Agent") r.user_agent += "6";
    EXPECT_EQ(check(r), 1);
    EXPECT_EQ(reason(), "BUFFER_LIMIT");
  }
}

TEST_F(ChecksTest, TrustedClientSkipsRulesButNotDos) {
  // No method rule: every other client is refused.
  Request trusted;
  trusted.client_ip = kTrusted;
  trusted.target = "/a.htm";
  ASSERT_EQ(check(Request{}), 1);

  EXPECT_EQ(check(trusted), 0);
  EXPECT_EQ(verdict.kind, VerdictKind::passed);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(reason(), kUntouched);
  EXPECT_TRUE(list_empty(config.static_profile));  // learning is off
  EXPECT_TRUE(list_empty(config.dynamic_profile));

  config.dos_enable = 1;  // max 0: one second of requests per client
  EXPECT_EQ(check(trusted, 200), 0);
  EXPECT_EQ(check(trusted, 201), 1);
  EXPECT_EQ(status(), 600);
  EXPECT_EQ(reason(), "DOS_PROTECT:IP_ACCESS_OVERLOAD");
}

// An IPv6 trusted address is that one address: its neighbours of the same
// /64, which DoS protection counts as one client, are checked as anyone.
TEST_F(ChecksTest, AnIPv6TrustedAddressIsTrustedAlone) {
  config.trust_ip = test::ip_of("2001:db8::5");
  Request trusted;
  trusted.client_ip = test::ip_of("2001:db8::5");
  Request neighbour;
  neighbour.client_ip = test::ip_of("2001:db8::6");
  EXPECT_EQ(check(trusted), 0);
  EXPECT_EQ(check(neighbour), 1);  // no method rule passes it
  // The IPv4 address the trust was before is no longer trusted.
  Request former;
  former.client_ip = kTrusted;
  EXPECT_EQ(check(former), 1);
}

TEST_F(ChecksTest, DosRefusalStopsRulesAndLearning) {
  test::TempDir dir("bastivo-rules");
  ASSERT_FALSE(dir.path().empty());
  config.profile_file = dir.file("profile.xml");
  config.static_lrn_enable = 1;
  config.dos_enable = 1;

  Request trusted;
  trusted.client_ip = kTrusted;
  trusted.target = "/learned";
  EXPECT_EQ(check(trusted, 100), 0);
  EXPECT_EQ(list_length(config.static_profile), 1u);
  EXPECT_TRUE(config.profile_dirty);

  trusted.target = "/not-learned";
  EXPECT_EQ(check(trusted, 101), 1);
  EXPECT_EQ(status(), 600);
  EXPECT_EQ(list_length(config.static_profile), 1u);

  // An untrusted client refused by DoS protection keeps the DoS reason: no
  // rule check ran after it to overwrite it.
  Request other;
  EXPECT_EQ(check(other, 100), 1);
  EXPECT_EQ(reason(), "METHOD");
  EXPECT_EQ(status(), 403);
  EXPECT_EQ(check(other, 101), 1);
  EXPECT_EQ(status(), 600);
  EXPECT_EQ(reason(), "DOS_PROTECT:IP_ACCESS_OVERLOAD");
}

}  // namespace
}  // namespace bastivo
