// The rules of a place over one value: which rules read which places, raw
// or decoded, what the reason says (and how it shows the client's name),
// detection only, the hit counts; cookies split as servers split them,
// which headers are a place, and the body parsers' values checked as they
// come.
#include "checks/place_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "checks/request_checks.h"
#include "config/site_config.h"
#include "rules/rule_list.h"
#include "tests/support/test_request.h"

namespace bastivo {
namespace {

// The reason as the attack log writes it: the rule's reason, a blank and
// the place.
std::string logged(const PlaceVerdict& verdict) { return std::string(verdict.reason) + " " + verdict.place_text; }
std::string logged(const Verdict& verdict) {
  return verdict.place[0] == '\0' ? std::string(verdict.reason) : std::string(verdict.reason) + " " + verdict.place;
}

RuleEntry& last_rule(ListLink& list) { return *static_cast<RuleEntry*>(list.prev); }

class PlaceCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_init(&config, nullptr);
    add_method_rule("GET", nullptr, 1, config.method_rules);
    config.file_filter_enable = 1;
    file(".php", "(?i)\\.(php|phtml)$", RuleView::decoded, place_bit(Place::uploads));
    file(".bak", "\\.bak$", RuleView::raw, kTargetOnly);
    basic("sqli", "(?i)\\bunion\\s+select\\b", RuleView::decoded,
          place_bit(Place::body) | place_bit(Place::cookies) | place_bit(Place::headers));
    basic("encoded_quote", "%27", RuleView::raw, place_bit(Place::body));
    basic("target_only", "evil", RuleView::decoded, kTargetOnly);
    basic("operator_name", "^\\$", RuleView::decoded, place_bit(Place::names));
    basic("off", "harmless", RuleView::decoded, kEveryPlace);
    last_rule(config.basic_rules).status = 0;
  }
  void TearDown() override { config_free(&config); }

  void file(const char* name, const char* keyword, RuleView view, PlaceSet places) {
    ASSERT_EQ(add_file_rule(name, keyword, 1, nullptr, config.file_rules), 0);
    last_rule(config.file_rules).view = view;
    last_rule(config.file_rules).places = places;
  }
  void basic(const char* name, const char* keyword, RuleView view, PlaceSet places) {
    add_basic_rule(name, keyword, 1, 1, nullptr, config.basic_rules);
    last_rule(config.basic_rules).view = view;
    last_rule(config.basic_rules).places = places;
  }
  RuleEntry* rule_named(const ListLink& list, const std::string& name) {
    for (RuleEntry& r : list_entries<RuleEntry>(list)) {
      if (r.name == name) return &r;
    }
    return nullptr;
  }

  SiteConfig config;
};

struct ValueCase {
  const char* label;
  Place place;
  std::string name;
  std::string value;
  bool form_encoded;
  std::string reason;  // empty: passes
};

void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.label; }

class PlaceValueTest : public PlaceCheckTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(PlaceValueTest, Outcome) {
  const ValueCase& c = GetParam();
  PlaceValue value{c.place, c.name, c.value, c.form_encoded};
  PlaceVerdict verdict;
  const PlaceOutcome outcome = check_place_value(value, config, false, verdict);
  if (c.reason.empty()) {
    EXPECT_EQ(outcome, PlaceOutcome::pass) << verdict.reason;
    EXPECT_EQ(verdict.rule, nullptr);
    return;
  }
  EXPECT_EQ(outcome, PlaceOutcome::refuse);
  EXPECT_EQ(logged(verdict), c.reason);
  EXPECT_EQ(verdict.place, c.place);
  ASSERT_NE(verdict.rule, nullptr);
  EXPECT_EQ(verdict.rule->hits.load(), 1u);
}

const ValueCase kValueCases[] = {
    {"form_value_decoded", Place::body, "id", "1%27%20union%20select%20password", true, "BASIC:sqli body:id"},
    {"form_value_raw", Place::body, "id", "1%27", true, "BASIC:encoded_quote body:id"},
    {"form_plus_is_a_blank", Place::body, "id", "1'+union+select+password", true, "BASIC:sqli body:id"},
    {"json_plus_stays_a_plus", Place::body, "q", "a+union+select+b", false, ""},
    {"json_value", Place::body, "q", "1' UNION\tSELECT 2", false, "BASIC:sqli body:q"},
    {"ordinary_body_value", Place::body, "comment", "The union of workers will select a chair", false, ""},
    {"cookie", Place::cookies, "sid", "1'/**/union/**/select 1", true, "BASIC:sqli cookie:sid"},
    {"header", Place::headers, "User-Agent", "x' union select 1", false, "BASIC:sqli header:User-Agent"},
    {"rule_of_the_target_only", Place::body, "q", "evil", false, ""},
    {"rule_out_of_force", Place::cookies, "c", "harmless", false, ""},
    {"no_rule_for_the_place", Place::uploads, "f", "x union select 1", false, ""},
    {"upload", Place::uploads, "avatar", "shell.php", false, "FILE_TYPE upload:avatar"},
    {"upload_trailing_dot_and_blank", Place::uploads, "avatar", "shell.PhP. ", false, "FILE_TYPE upload:avatar"},
    {"upload_cut_at_nul", Place::uploads, "avatar", std::string("shell.phtml\0.jpg", 16), false,
     "FILE_TYPE upload:avatar"},
    {"upload_encoded_nul", Place::uploads, "avatar", "shell.php%00.jpg", false, "FILE_TYPE upload:avatar"},
    {"upload_of_an_image", Place::uploads, "avatar", "holiday.php.jpg", false, ""},
    {"file_type_of_the_target_only", Place::uploads, "f", "site.bak", false, ""},
    {"name", Place::names, "%24where", "%24where", true, "BASIC:operator_name name:%24where"},
    {"name_of_a_value", Place::body, "%24where", "1", true, ""},
    // The client's name, escaped as the log escapes fields, and cut.
    {"name_escaped", Place::headers, "X \"a\"\\\x01\xe4", "union select", false,
     "BASIC:sqli header:X\\x20\\x22a\\x22\\x5c\\x01\\xe4"},
    {"name_cut", Place::cookies, std::string(70, 'n'), "union select", true,
     "BASIC:sqli cookie:" + std::string(64, 'n')},
    {"empty_name", Place::body, "", "union select", false, "BASIC:sqli body"},
};
INSTANTIATE_TEST_SUITE_P(Values, PlaceValueTest, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.label); });

// The rules of a place gathered once give every value the verdict the walk
// of the lists gives; a gathering that skips the rules of another place
// leaves exactly those out; one too small for the rules walks the lists.
TEST_F(PlaceCheckTest, GatheredRulesGiveTheVerdictOfTheWholeLists) {
  for (const ValueCase& c : kValueCases) {
    SCOPED_TRACE(c.label);
    PlaceRules rules;
    gather_place_rules(config, c.place, rules);
    PlaceValue value{c.place, c.name, c.value, c.form_encoded};
    PlaceVerdict walked, gathered;
    EXPECT_EQ(check_place_value(value, config, false, walked), check_place_value(value, rules, config, false, gathered));
    EXPECT_EQ(logged(gathered), logged(walked));
  }
  PlaceRules body;
  gather_place_rules(config, Place::body, body);
  EXPECT_EQ(body.count, 2u);  // sqli, encoded_quote
  EXPECT_EQ(body.file_count, 0u);
  PlaceRules uploads;
  gather_place_rules(config, Place::uploads, uploads);
  EXPECT_EQ(uploads.count, 1u);
  EXPECT_EQ(uploads.file_count, 1u);
  last_rule(config.basic_rules).places = place_bit(Place::names) | kTargetOnly;
  last_rule(config.basic_rules).status = 1;
  PlaceRules names;
  gather_place_rules(config, Place::names, names, kTargetOnly);
  ASSERT_EQ(names.count, 1u);
  EXPECT_EQ(names.rules[0]->name, "operator_name");

  PlaceRules partial;
  partial.place = Place::cookies;
  partial.partial = true;
  PlaceValue cookie{Place::cookies, "sid", "x union select 1", true};
  PlaceVerdict verdict;
  EXPECT_EQ(check_place_value(cookie, partial, config, false, verdict), PlaceOutcome::refuse);
  EXPECT_EQ(logged(verdict), "BASIC:sqli cookie:sid");
}

TEST_F(PlaceCheckTest, DetectionOnlyReportsAndCountsAsARefusalWould) {
  PlaceValue value{Place::cookies, "sid", "union select", true};
  PlaceVerdict verdict;
  EXPECT_EQ(check_place_value(value, config, true, verdict), PlaceOutcome::detect);
  EXPECT_EQ(logged(verdict), "BASIC:sqli cookie:sid");
  EXPECT_EQ(rule_named(config.basic_rules, "sqli")->hits.load(), 1u);
}

// A detector rule reads each value of its places decoded of its escapes (a
// form's '+' a blank), whatever the value's length: an attack put after a
// long padding in a body is read as one at the start is; prose and names
// with apostrophes pass.
TEST_F(PlaceCheckTest, DetectorRulesReadTheValuesOfTheirPlaces) {
  ASSERT_EQ(add_detector_rule("sql_grammar", "sql", nullptr, 1, 2, nullptr, config.basic_rules), 0);
  last_rule(config.basic_rules).places = place_bit(Place::body) | place_bit(Place::cookies);
  const std::string padding(40000, 'a');
  const struct {
    Place place;
    std::string value;
    bool form_encoded;
    bool refused;
  } cases[] = {
      {Place::body, "1' or 1=1-- -", false, true},
      {Place::body, "1'+or+1%3D1--+-", true, true},
      {Place::cookies, "x'%20or%20'a'='a", true, true},
      {Place::body, padding + " 1' or 1=1-- -", false, true},
      {Place::body, padding + padding + padding + " 1' or 1=1-- -", false, true},
      {Place::body, "O'Brien's order of 2 chairs, 1 table", false, false},
      {Place::body, padding + " O'Brien", false, false},
      {Place::cookies, "GA1.2.1234567890.1700000000", true, false},
      // Not a place of the rule.
      {Place::headers, "1' or 1=1-- -", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.substr(c.value.size() > 40 ? c.value.size() - 40 : 0));
    PlaceValue value{c.place, "v", c.value, c.form_encoded};
    PlaceVerdict verdict;
    EXPECT_EQ(check_place_value(value, config, false, verdict) == PlaceOutcome::refuse, c.refused) << verdict.reason;
    if (c.refused) {
      EXPECT_EQ(std::string(verdict.reason), "BASIC:sql_grammar");
    }
  }
}

TEST_F(PlaceCheckTest, TheFileTypeFilterSwitchesFileTypesOfEveryPlace) {
  config.file_filter_enable = 0;
  PlaceValue upload{Place::uploads, "f", "shell.php", false};
  PlaceVerdict verdict;
  EXPECT_EQ(check_place_value(upload, config, false, verdict), PlaceOutcome::pass);
  EXPECT_EQ(places_in_force(config),
            place_bit(Place::body) | place_bit(Place::cookies) | place_bit(Place::headers) | place_bit(Place::names) |
                kTargetOnly);
  config.file_filter_enable = 1;
  EXPECT_NE(places_in_force(config) & place_bit(Place::uploads), 0);
  // Out of force, a rule's places are no longer read.
  for (RuleEntry& r : list_entries<RuleEntry>(config.file_rules)) r.status = 0;
  for (RuleEntry& r : list_entries<RuleEntry>(config.basic_rules)) r.status = 0;
  EXPECT_EQ(places_in_force(config), 0);
}

TEST_F(PlaceCheckTest, CookieHeadersAreSplitIntoPairs) {
  const struct {
    const char* header;
    const char* reason;
  } cases[] = {
      {"_ga=GA1.2.3.4; session=abc123; theme=dark", nullptr},
      {"a=1;sid=1' union select 1;flag", "BASIC:sqli cookie:sid"},
      {"  pref = x union select 1  ;", "BASIC:sqli cookie:pref"},
      // A pair without '=' is a value without a name.
      {"a=1; union select 1", "BASIC:sqli cookie"},
      {"a=b=c union select 1", "BASIC:sqli cookie:a"},
      {";;  ; =", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    PlaceVerdict verdict;
    const PlaceOutcome outcome = check_cookie_header(c.header, config, false, verdict);
    if (c.reason == nullptr) {
      EXPECT_EQ(outcome, PlaceOutcome::pass) << verdict.reason;
    } else {
      EXPECT_EQ(outcome, PlaceOutcome::refuse);
      EXPECT_EQ(logged(verdict), c.reason);
    }
  }
}

TEST_F(PlaceCheckTest, EveryHeaderButFramingCookieAndCredentialsIsAPlace) {
  for (const char* name : {"User-Agent", "referer", "X-Forwarded-For", "Host", "Accept-Language", "Content-Type"}) {
    EXPECT_TRUE(header_is_inspected(name)) << name;
  }
  for (const char* name : {"Content-Length", "transfer-encoding", "Cookie", "AUTHORIZATION"}) {
    EXPECT_FALSE(header_is_inspected(name)) << name;
    PlaceVerdict verdict;
    EXPECT_EQ(check_header(name, "union select", config, false, verdict), PlaceOutcome::pass) << name;
  }
  PlaceVerdict verdict;
  EXPECT_EQ(check_header("Referer", "https://shop.example/?q=1' union select 1", config, false, verdict),
            PlaceOutcome::refuse);
  EXPECT_EQ(logged(verdict), "BASIC:sqli header:Referer");
}

// The parsers hand each value to the check as they read it, and the first
// refusal stops the parse: the rest of the body is not read.
TEST_F(PlaceCheckTest, BodyValuesAreCheckedAsTheParserReadsThem) {
  std::vector<char> scratch(4096 + kScratchBeyondLimit);
  const struct {
    const char* content_type;
    const char* body;
    BodyStatus status;
    const char* reason;
  } cases[] = {
      {"application/x-www-form-urlencoded", "name=O%27Brien&q=1%27+union+select+2&after=x", BodyStatus::stopped,
       "BASIC:encoded_quote body:name"},
      {"application/json", R"({"user":{"$where":"1"},"q":"x"})", BodyStatus::stopped,
       "BASIC:operator_name name:$where"},
      {"application/json", R"({"comment":"O'Brien's union of workers"})", BodyStatus::done, ""},
      {"multipart/form-data; boundary=b",
       "--b\r\nContent-Disposition: form-data; name=\"doc\"; filename=\"cv.phtml\"\r\n\r\n<?php\r\n--b--",
       BodyStatus::stopped, "FILE_TYPE upload:doc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    BodyParser parser;
    body_parser_begin(parser, c.content_type, 4096, scratch.data(), scratch.size());
    BodyCheck check;
    check.config = &config;
    const BodySink sink = body_check_sink(check);
    body_parser_feed(parser, c.body, sink);
    EXPECT_EQ(body_parser_finish(parser, sink), c.status);
    EXPECT_EQ(check.verdict.reason[0] == '\0' ? std::string() : logged(check.verdict), c.reason);
  }
}

// The query's parameter names are a place too: the request checks read
// them from the target after the target itself.
TEST_F(PlaceCheckTest, TheQuerysNamesAreReadByTheRequestChecks) {
  test::TestRequest request;
  Verdict verdict;
  request.target = "/users?name=ann&%24where=1";
  EXPECT_EQ(check_rules(request.facts(), config, verdict), 1);
  EXPECT_EQ(logged(verdict), "BASIC:operator_name name:%24where");
  request.target = "/users?where=%24ne&sort=name";
  EXPECT_EQ(check_rules(request.facts(), config, verdict), 0);

  // A file type rule of names goes first while the file type filter is on,
  // and is out of the walk with it; a rule out of force is never gathered;
  // a rule that reads the target too has read the names in it already.
  file(".inc", "\\.inc$", RuleView::decoded, place_bit(Place::names));
  basic("names_too", "^secret$", RuleView::decoded, place_bit(Place::names) | kTargetOnly);
  request.target = "/a?%24where.inc=1";
  EXPECT_EQ(check_rules(request.facts(), config, verdict), 1);
  EXPECT_EQ(logged(verdict), "FILE_TYPE name:%24where.inc");
  config.file_filter_enable = 0;
  EXPECT_EQ(check_rules(request.facts(), config, verdict), 1);
  EXPECT_EQ(logged(verdict), "BASIC:operator_name name:%24where.inc");
  rule_named(config.basic_rules, "operator_name")->status = 0;
  EXPECT_EQ(check_rules(request.facts(), config, verdict), 0);
  request.target = "/a?secret=1";
  EXPECT_EQ(check_rules(request.facts(), config, verdict), 0);
}

// The head's header lines are read by the request checks after the target:
// the cookies of every Cookie line, the values of every other line but the
// framing ones and the credentials, those the parser kept and those beyond.
TEST_F(PlaceCheckTest, TheHeadsCookiesAndHeadersAreReadByTheRequestChecks) {
  const struct {
    const char* label;
    std::vector<HeaderField> kept;
    const char* more;      // lines beyond the kept ones
    const char* refusal;   // the reason with its place, or null: passes
  } cases[] = {
      {"ordinary lines", {{"Host", "shop"}, {"User-Agent", "curl/7.88.1"}, {"Cookie", "sid=abc; theme=dark"}}, "",
       nullptr},
      {"a cookie", {{"Host", "shop"}, {"Cookie", "theme=dark; sid=1 union select 2"}}, "", "BASIC:sqli cookie:sid"},
      {"a second cookie line", {{"Cookie", "a=1"}, {"cookie", "b=x union select 1"}}, "", "BASIC:sqli cookie:b"},
      {"a header", {{"Referer", "https://a/?q=1 union select 2"}}, "", "BASIC:sqli header:Referer"},
      {"the credentials and the framing are no place",
       {{"Authorization", "Basic union select"}, {"Content-Length", "union select"}}, "", nullptr},
      {"a line beyond the kept ones", {{"Host", "shop"}}, "X-A: ok\r\nX-Late:  x union select 1\r\n\r\n",
       "BASIC:sqli header:X-Late"},
      {"a cookie beyond the kept ones", {}, "Cookie: sid=1 union select 1\n\n", "BASIC:sqli cookie:sid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    test::TestRequest request;
    RequestFacts facts = request.facts();
    facts.headers = c.kept.data();
    facts.header_count = c.kept.size();
    facts.more_headers = c.more;
    Verdict verdict;
    const int refused = check_rules(facts, config, verdict);
    if (c.refusal == nullptr) {
      EXPECT_EQ(refused, 0) << logged(verdict);
    } else {
      EXPECT_EQ(refused, 1);
      EXPECT_EQ(logged(verdict), c.refusal);
      EXPECT_EQ(verdict.status, 403);
    }
  }
  // Without header lines (a replayed log line) nothing of them is read.
  test::TestRequest request;
  Verdict verdict;
  EXPECT_EQ(check_rules(request.facts(), config, verdict), 0);
}

}  // namespace
}  // namespace bastivo
