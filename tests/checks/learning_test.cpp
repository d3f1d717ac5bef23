// The site profile: learning from the trusted address's requests, value
// classes, and the profile file's writer and reader.
#include "checks/learning.h"
#include "config/profile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "checks/request_facts.h"
#include "tests/support/temp_dir.h"

namespace bastivo {
namespace {

using test::TempDir;

// The request as the handler hands it over: the query is what follows the
// first '?' of the target.
RequestFacts facts(std::string_view method, std::string_view target) {
  RequestFacts f;
  f.method = method;
  f.target = target;
  std::size_t q = target.find('?');
  if (q != std::string_view::npos) f.query = target.substr(q + 1);
  return f;
}

// A value test as its pattern text; "<uncompiled>" when the text has no
// compiled form, "" when the slot is empty.
std::string test_text(const std::unique_ptr<ValueTest>& test) {
  if (!test) return "";
  if (!test->code || !test->extra) return "<uncompiled>";
  return test->pattern;
}

struct Param {
  std::string name;
  std::string value;
  std::string test;
  bool operator==(const Param&) const = default;
};

struct Req {
  int action = 0;
  std::string method;
  std::string uri;
  std::string path;
  std::vector<Param> params;
  std::string test;
  bool operator==(const Req&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Req& r) {
  os << "{action=" << r.action << " " << r.method << " " << r.uri << " path=" << r.path << " test=" << r.test;
  for (const Param& p : r.params) os << " [" << p.name << "=" << p.value << " " << p.test << "]";
  return os << "}";
}

std::vector<Param> params(const ListLink& list) {
  std::vector<Param> out;
  for (const ProfileParameter& p : list_entries<ProfileParameter>(list)) {
    out.push_back({p.name, p.value, test_text(p.test)});
  }
  return out;
}

std::vector<Req> snapshot(const ListLink& list) {
  std::vector<Req> out;
  for (const ProfileRequest& r : list_entries<ProfileRequest>(list)) {
    out.push_back({r.action, r.method, r.uri, r.path, params(r.parameters), test_text(r.test)});
  }
  return out;
}

constexpr const char* kLetters = "^[a-zA-Z]+$";
constexpr const char* kUnsigned = "^[0-9]+$";
constexpr const char* kAnything = ".*";

class ProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_init(&config_, dir_.path().c_str());
    set_text(config_.site_name, "Shop");
    set_text(config_.site_url, "shop.example");
    set_text(config_.profile_file, dir_.file("profile.xml"));
  }

  bool profile_written() const { return test::path_exists(dir_.file("profile.xml")); }

  // Learns as the engine does and writes the profile as its writer does
  // (about once a second).
  static int learn(const RequestFacts& request, SiteConfig& config) {
    const int learned = learn_request(request, config);
    profile_flush(config);
    return learned;
  }

  // Loads the profile file at path into a fresh record; out and err receive
  // what the loader printed.
  std::unique_ptr<SiteConfig> load(const std::string& path, std::string* out = nullptr, std::string* err = nullptr,
                                   bool verbose = false) {
    auto config = std::make_unique<SiteConfig>();
    config_init(config.get(), dir_.path().c_str());
    config->verbose = verbose ? 1 : 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    profile_load(path.c_str(), *config);
    std::string printed = testing::internal::GetCapturedStdout();
    std::string diagnosed = testing::internal::GetCapturedStderr();
    if (out != nullptr) *out = printed;
    if (err != nullptr) *err = diagnosed;
    return config;
  }

  TempDir dir_{"profile"};
  SiteConfig config_;
};

TEST_F(ProfileTest, NothingIsLearnedWithBothSwitchesOff) {
  EXPECT_NE(learn(facts("GET", "/a.htm"), config_), 0);
  EXPECT_NE(learn(facts("GET", "/find?q=1"), config_), 0);
  EXPECT_TRUE(list_empty(config_.static_profile));
  EXPECT_TRUE(list_empty(config_.dynamic_profile));
  EXPECT_FALSE(profile_written());
}

TEST_F(ProfileTest, StaticLearningRecordsTheWholeTargetAsDeny) {
  config_.static_lrn_enable = 1;
  EXPECT_EQ(learn(facts("GET", "/a.htm?x=1"), config_), 0);
  EXPECT_NE(learn(facts("GET", "/a.htm?x=1"), config_), 0);
  EXPECT_EQ(snapshot(config_.static_profile), (std::vector<Req>{{0, "GET", "/a.htm?x=1", "", {}, ""}}));
  EXPECT_TRUE(list_empty(config_.dynamic_profile));
  EXPECT_EQ(dir_.read("profile.xml"), R"(<?xml version="1.0"?>
<site name="Shop" url="shop.example">
 <profile type="static">
  <request action="deny" method="GET" uri="/a.htm?x=1"/>
 </profile>
 <profile type="dynamic"/>
</site>
)");
}

TEST_F(ProfileTest, DynamicLearningRecordsPathAndParameterTests) {
  config_.dynamic_lrn_enable = 1;
  EXPECT_EQ(learn(facts("GET", "/find?q=abc&n=5"), config_), 0);
  EXPECT_NE(learn(facts("GET", "/find?q=xyz"), config_), 0);  // same method and path
  EXPECT_EQ(learn(facts("POST", "/find?q=xyz"), config_), 0);
  // Without a query there is nothing dynamic, and static learning is off.
  EXPECT_NE(learn(facts("GET", "/plain.htm"), config_), 0);
  EXPECT_EQ(snapshot(config_.dynamic_profile),
            (std::vector<Req>{{0, "GET", "/find?q=abc&n=5", "/find", {{"q", "abc", kLetters}, {"n", "5", kUnsigned}}, ""},
                              {0, "POST", "/find?q=xyz", "/find", {{"q", "xyz", kLetters}}, ""}}));
  EXPECT_TRUE(list_empty(config_.static_profile));

  // With both switches on, a target without a query is learned as static.
  config_.static_lrn_enable = 1;
  EXPECT_EQ(learn(facts("GET", "/plain.htm"), config_), 0);
  EXPECT_EQ(snapshot(config_.static_profile), (std::vector<Req>{{0, "GET", "/plain.htm", "", {}, ""}}));
}

TEST_F(ProfileTest, EntriesAreMatchedOnTheWholeMethodAndTarget) {
  // A stored entry whose text merely begins with the request's must not
  // hide the request.
  config_.static_lrn_enable = 1;
  EXPECT_EQ(learn_static(facts("GET", "/index.html"), config_.static_profile, config_.static_index), 0);
  EXPECT_EQ(learn_static(facts("GET", "/"), config_.static_profile, config_.static_index), 0);
  EXPECT_EQ(learn_static(facts("GE", "/"), config_.static_profile, config_.static_index), 0);
  EXPECT_NE(learn_static(facts("GET", "/"), config_.static_profile, config_.static_index), 0);
  EXPECT_EQ(list_length(config_.static_profile), 3u);

  EXPECT_EQ(learn_dynamic(facts("GET", "/find?x=1"), config_.dynamic_profile, config_.dynamic_index), 0);
  EXPECT_EQ(learn_dynamic(facts("GET", "/f?x=1"), config_.dynamic_profile, config_.dynamic_index), 0);
  EXPECT_EQ(learn_dynamic(facts("GET", "/findall?x=1"), config_.dynamic_profile, config_.dynamic_index), 0);
  EXPECT_NE(learn_dynamic(facts("GET", "/f?y=2"), config_.dynamic_profile, config_.dynamic_index), 0);
  EXPECT_EQ(list_length(config_.dynamic_profile), 3u);
}

TEST_F(ProfileTest, MethodsLongerThanNineCharactersAreNeverLearned) {
  config_.static_lrn_enable = 1;
  config_.dynamic_lrn_enable = 1;
  EXPECT_NE(learn(facts("ABCDEFGHIJ", "/a.htm"), config_), 0);
  EXPECT_NE(learn(facts("ABCDEFGHIJ", "/find?q=1"), config_), 0);
  EXPECT_TRUE(list_empty(config_.static_profile));
  EXPECT_TRUE(list_empty(config_.dynamic_profile));
  EXPECT_FALSE(profile_written());

  EXPECT_EQ(learn(facts("ABCDEFGHI", "/a.htm"), config_), 0);
  EXPECT_EQ(learn(facts("ABCDEFGHI", "/find?q=1"), config_), 0);
}

TEST_F(ProfileTest, RequestsWithBytesXmlCannotCarryAreNotLearned) {
  config_.static_lrn_enable = 1;
  config_.dynamic_lrn_enable = 1;
  ASSERT_EQ(learn(facts("GET", "/good"), config_), 0);
  const std::string before = dir_.read("profile.xml");
  EXPECT_NE(learn(facts("GET", std::string_view("/a\x01" "b", 4)), config_), 0);
  EXPECT_NE(learn(facts("GET", std::string_view("/f?q=\x1b", 6)), config_), 0);
  EXPECT_EQ(list_length(config_.static_profile), 1u);
  EXPECT_TRUE(list_empty(config_.dynamic_profile));
  EXPECT_EQ(dir_.read("profile.xml"), before);
}

TEST_F(ProfileTest, QueryPairsSplitAtEqualsAndAmpersand) {
  struct Case {
    const char* query;
    std::vector<Param> expected;
  };
  const Case cases[] = {
      {"q=abc&n=5", {{"q", "abc", kLetters}, {"n", "5", kUnsigned}}},
      {"flag&x=1", {{"flag&x", "1", kUnsigned}}},  // a pair without '=' joins the next name
      {"x=1&flag", {{"x", "1", kUnsigned}}},       // a trailing pair without '=' is dropped
      {"a=1&a=2", {{"a", "1", kUnsigned}, {"a", "2", kUnsigned}}},
      {"a=&b=x=y", {{"a", "", kAnything}, {"b", "x=y", "\\w+$"}}},
      {"=v", {{"", "v", kLetters}}},
      {"x=1&", {{"x", "1", kUnsigned}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::string target = std::string("/p?") + c.query;
    ProfileRequest entry;
    parse_query(facts("GET", target), entry);
    EXPECT_EQ(params(entry.parameters), c.expected);
  }
}

TEST_F(ProfileTest, ValuesTakeTheFirstClassThatMatches) {
  struct Case {
    const char* value;
    const char* pattern;
  };
  const Case cases[] = {
      {"123", "^[0-9]+$"},
      {"-42", "^[+-]?[0-9]+$"},
      {"+7", "^[+-]?[0-9]+$"},
      {"3.14", "^[+-]?[0-9]+(\\.[0-9]*)?([eE]-?[0-9]+)?$"},
      {"1e-5", "^[+-]?[0-9]+(\\.[0-9]*)?([eE]-?[0-9]+)?$"},
      {"abc", "^[a-zA-Z]+$"},
      {"2024-01-31", "^[-]?[0-9]{4,}(-[0-9]{2}){2}(Z|[+-][0-9]{2}:[0-9]{2})?$"},
      {"2024-01-31+01:00", "^[-]?[0-9]{4,}(-[0-9]{2}){2}(Z|[+-][0-9]{2}:[0-9]{2})?$"},
      {"12:30:45.5Z", "^[0-9]{1,2}(:[0-9]{2}){2}(\\.[0-9]*)(Z|[+-][0-9]{2}:[0-9]{2})?$"},
      {"12:30:45", "\\w+$"},  // a time without its fraction is no time of day here
      {"joe@example.c", "^([a-zA-Z0-9_-])+@([a-zA-Z0-9_-])+(\\.[a-zA-Z0-9_-])+$"},
      {"joe@example.com", "\\w+$"},  // the address class takes one character per dot
      {"abc123", "^[A-Za-z0-9]+$"},
      {"a b!x", "\\w+$"},
      {"a!", ".*"},
      {"", ".*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ProfileParameter parameter;
    parameter.value = c.value;
    EXPECT_EQ(classify_value(parameter), 0);
    EXPECT_EQ(test_text(parameter.test), c.pattern);
  }
}

TEST_F(ProfileTest, MakeTestReplacesOnlyWithAPatternThatCompiles) {
  std::unique_ptr<ValueTest> slot;
  EXPECT_EQ(make_test("(", slot), -1);
  EXPECT_FALSE(slot);
  EXPECT_EQ(make_test("^a+$", slot), 0);
  EXPECT_EQ(test_text(slot), "^a+$");
  EXPECT_EQ(make_test("[z-a]", slot), -1);
  EXPECT_EQ(test_text(slot), "^a+$");
  EXPECT_EQ(make_test("^b$", slot), 0);
  EXPECT_EQ(test_text(slot), "^b$");
}

TEST_F(ProfileTest, SavedProfileLoadsBackTheSameEntries) {
  config_.static_lrn_enable = 1;
  config_.dynamic_lrn_enable = 1;
  ASSERT_EQ(learn(facts("GET", "/index.html"), config_), 0);
  ASSERT_EQ(learn(facts("HEAD", "/a&b\"c<d>.htm"), config_), 0);
  ASSERT_EQ(learn(facts("GET", "/find?q=abc&n=5&when=2024-01-31&flag"), config_), 0);
  ASSERT_EQ(learn(facts("POST", "/search?text=a%20b"), config_), 0);
  // A permitted static entry with a test, as a hand-edited file may hold.
  ProfileRequest& first = *static_cast<ProfileRequest*>(config_.static_profile.next);
  first.action = 1;
  ASSERT_EQ(make_test("^/index", first.test), 0);
  ASSERT_GT(profile_save(config_), 0);

  std::string out, err;
  auto loaded = load(dir_.file("profile.xml"), &out, &err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(snapshot(loaded->static_profile), snapshot(config_.static_profile));
  EXPECT_EQ(snapshot(loaded->dynamic_profile), snapshot(config_.dynamic_profile));
  EXPECT_EQ(snapshot(loaded->static_profile)[0], (Req{1, "GET", "/index.html", "", {}, "^/index"}));
  EXPECT_EQ(snapshot(loaded->dynamic_profile)[0].params,
            (std::vector<Param>{{"q", "abc", kLetters},
                                {"n", "5", kUnsigned},
                                {"when", "2024-01-31", "^[-]?[0-9]{4,}(-[0-9]{2}){2}(Z|[+-][0-9]{2}:[0-9]{2})?$"}}));
}

TEST_F(ProfileTest, LoaderPrintsEachRequestAndSkipsDuplicates) {
  dir_.write("profile.xml", R"(<?xml version="1.0"?>
<site name="ignored">
 <profile type="static">
  <request action="permit" method="GET" uri="/a">
   <test type="regex" pattern="^/a$"/>
   <test type="regex" pattern="("/>
   <test type="other" pattern="^x$"/>
  </request>
  <request action="Permit" method="GET" uri="/b"/>
  <request method="GET" uri="/a"/>
  <request method="ABCDEFGHIJKLMN" uri="/long"/>
  <request action="deny" uri="/no-method"/>
 </profile>
 <profile type="dynamic">
  <request method="GET" uri="/find?q=1">
   <parameter name="q" value="1"><test type="regex" pattern="^[0-9]+$"/></parameter>
   <parameter name="q" value="2"/>
  </request>
  <request method="GET" uri="/find?other=1"><parameter name="other" value="1"/></request>
  <request method="PUT" uri="/noquery"><parameter name="k"/></request>
 </profile>
 <profile type="unknown"><request method="GET" uri="/x"/></profile>
</site>
)");
  std::string out, err;
  auto loaded = load(dir_.file("profile.xml"), &out, &err);
  EXPECT_EQ(err, "");
  EXPECT_EQ(snapshot(loaded->static_profile),
            (std::vector<Req>{{1, "GET", "/a", "", {}, "^/a$"},
                              {0, "GET", "/b", "", {}, ""},
                              {0, "ABCDEFGHIJK", "/long", "", {}, ""}}));
  EXPECT_EQ(snapshot(loaded->dynamic_profile),
            (std::vector<Req>{{0, "GET", "/find?q=1", "/find", {{"q", "1", kUnsigned}, {"q", "2", ""}}, ""},
                              {0, "PUT", "/noquery", "/noquery", {{"k", "", ""}}, ""}}));
  // These lines are printed whether verbose is set or not.
  EXPECT_EQ(out,
            " action = permit method: GET, uri: /a\n "
            " action = Permit method: GET, uri: /b\n "
            " action = (null) method: GET, uri: /a\n "
            " action = (null) method: ABCDEFGHIJKLMN, uri: /long\n "
            " action = deny method: (null), uri: /no-method\n "
            "  method: GET, uri: /find?q=1\n "
            "    parameter: q, uri: 1\n "
            "    parameter: q, uri: 2\n "
            "  method: GET, uri: /find?other=1\n "
            "  method: PUT, uri: /noquery\n "
            "    parameter: k, uri: (null)\n ");

  std::string verbose_out;
  load(dir_.file("profile.xml"), &verbose_out, nullptr, true);
  EXPECT_EQ(verbose_out.substr(0, verbose_out.find(" action")),
            "\nparse site profile from file :" + dir_.file("profile.xml") + ":\n   parse static profile:\n ");
  EXPECT_NE(verbose_out.find("  parse Security profile:\n   method: GET, uri: /find?q=1\n "), std::string::npos);
}

TEST_F(ProfileTest, LoaderReportsFilesItCannotUse) {
  struct Case {
    const char* what;
    const char* content;  // null: no file
    const char* diagnostic;
  };
  const Case cases[] = {
      // The normal case before anything was learned, said in plain words.
      {"missing file", nullptr, "no site profile yet: profile.xml\n"},
      {"not well-formed", "<site><profile></site>", "Document not parsed successfully. \n"},
      {"root profile", R"(<profile type="static"><request method="GET" uri="/a"/></profile>)",
       "document of the wrong type, root node != site"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(dir_.file("profile.xml").c_str());
    if (c.content != nullptr) dir_.write("profile.xml", c.content);
    std::string out, err;
    auto loaded = load(dir_.file("profile.xml"), &out, &err);
    EXPECT_EQ(err, c.diagnostic);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(list_empty(loaded->static_profile));
    EXPECT_TRUE(list_empty(loaded->dynamic_profile));
  }
  // An empty profile file name (config.xml named none) is a missing file.
  std::string err;
  load("", nullptr, &err);
  EXPECT_EQ(err, "Document not parsed successfully. \n");
}

// Learning only marks the profile; the flush writes it, and one that fails
// leaves it marked, so that the next one writes everything.
TEST_F(ProfileTest, LearningMarksTheProfileAndTheFlushWritesIt) {
  config_.static_lrn_enable = 1;
  EXPECT_EQ(learn_request(facts("GET", "/a"), config_), 0);
  EXPECT_TRUE(config_.profile_dirty);
  EXPECT_FALSE(profile_written());
  set_text(config_.profile_file, dir_.file("missing/profile.xml"));
  EXPECT_EQ(profile_flush(config_), -1);
  EXPECT_TRUE(config_.profile_dirty);
  set_text(config_.profile_file, dir_.file("profile.xml"));
  EXPECT_EQ(learn_request(facts("GET", "/b"), config_), 0);
  EXPECT_EQ(profile_flush(config_), 0);
  EXPECT_FALSE(config_.profile_dirty);
  EXPECT_EQ(list_length(load(dir_.file("profile.xml"))->static_profile), 2u);
  // Nothing new: nothing written.
  ASSERT_EQ(::unlink(dir_.file("profile.xml").c_str()), 0);
  EXPECT_NE(learn_request(facts("GET", "/b"), config_), 0);
  EXPECT_EQ(profile_flush(config_), 0);
  EXPECT_FALSE(profile_written());
}

TEST_F(ProfileTest, FailedProfileWriteKeepsTheEntryInMemory) {
  set_text(config_.profile_file, dir_.file("missing/profile.xml"));
  config_.static_lrn_enable = 1;
  EXPECT_EQ(learn(facts("GET", "/a"), config_), 0);
  EXPECT_EQ(list_length(config_.static_profile), 1u);
  EXPECT_EQ(profile_save(config_), -1);
  EXPECT_FALSE(test::path_exists(dir_.file("missing")));

  config_.profile_file.clear();
  EXPECT_EQ(profile_save(config_), -1);

  // Once the place is writable the next save writes everything.
  set_text(config_.profile_file, dir_.file("profile.xml"));
  EXPECT_EQ(learn(facts("GET", "/b"), config_), 0);
  auto loaded = load(dir_.file("profile.xml"));
  EXPECT_EQ(list_length(loaded->static_profile), 2u);
}

// Found by fuzzing the loader: a method longer than 11 bytes was cut inside
// a UTF-8 character, and from then on no write of the profile could succeed
// (the new file would not read back), so nothing learned later survived a
// restart.
TEST_F(ProfileTest, LongMethodIsCutBetweenCharactersAndTheProfileStillSaves) {
  // "aaaaaaaaaa" and "é": the eleventh byte is the first half of the "é".
  dir_.write("input.xml",
             "<site><profile type=\"static\"><request method=\"aaaaaaaaaa\xc3\xa9\" uri=\"/\"/></profile>"
             "<profile type=\"dynamic\"><request method=\"GETX\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\" uri=\"/f?q=1\"/>"
             "</profile></site>");
  auto loaded = load(dir_.file("input.xml"));
  EXPECT_EQ(snapshot(loaded->static_profile), (std::vector<Req>{{0, "aaaaaaaaaa", "/", "", {}, ""}}));
  EXPECT_EQ(snapshot(loaded->dynamic_profile),
            (std::vector<Req>{{0, "GETX\xc3\xa9\xc3\xa9\xc3\xa9", "/f?q=1", "/f", {}, ""}}));

  set_text(loaded->profile_file, dir_.file("profile.xml"));
  ASSERT_GT(profile_save(*loaded), 0);
  auto reloaded = load(dir_.file("profile.xml"));
  EXPECT_EQ(snapshot(reloaded->static_profile), snapshot(loaded->static_profile));
  EXPECT_EQ(snapshot(reloaded->dynamic_profile), snapshot(loaded->dynamic_profile));
}

// Found with learning in the profile fuzz target: a target that is not
// UTF-8 was learned. The writer passes some such bytes through, and then the
// profile could not be written again, neither then nor after any later
// entry; others it turns into different characters, so that the entry read
// back after a restart is not the one learned.
TEST_F(ProfileTest, TargetsThatAreNotUtf8AreNotLearned) {
  config_.static_lrn_enable = 1;
  config_.dynamic_lrn_enable = 1;
  ASSERT_EQ(learn(facts("GET", "/good"), config_), 0);
  const std::string before = dir_.read("profile.xml");
  const std::vector<std::string> unwritable = {
      "/caf\xe9",            // Latin-1
      "/versio\x97\x97n",    // continuation bytes alone (the fuzzer's case)
      "/x?q=\xff",           // dynamic, in the query
      "/\xc3",               // a sequence cut short
      "/\xc0\xaf",           // overlong "/"
      "/\xe0\x80\xaf",       // overlong "/" in three bytes
      "/\xed\xa0\x80",       // a surrogate
      "/\xef\xbf\xbe",       // U+FFFE
      "/\xf4\x90\x80\x80",   // beyond U+10FFFF
  };
  for (const std::string& target : unwritable) {
    EXPECT_NE(learn(facts("GET", target), config_), 0) << target;
  }
  EXPECT_NE(learn(facts("G\xc3", "/m"), config_), 0);
  EXPECT_EQ(list_length(config_.static_profile), 1u);
  EXPECT_TRUE(list_empty(config_.dynamic_profile));
  EXPECT_EQ(dir_.read("profile.xml"), before);

  // Characters beyond ASCII are learned and written.
  ASSERT_EQ(learn(facts("GET", "/caf\xc3\xa9/\xe6\x97\xa5/\xf0\x9f\x98\x80"), config_), 0);
  ASSERT_EQ(learn(facts("GET", "/find?q=\xc3\xa9t\xc3\xa9"), config_), 0);
  auto loaded = load(dir_.file("profile.xml"));
  EXPECT_EQ(snapshot(loaded->static_profile), snapshot(config_.static_profile));
  EXPECT_EQ(snapshot(loaded->dynamic_profile), snapshot(config_.dynamic_profile));
  EXPECT_EQ(list_length(loaded->static_profile), 2u);
}

}  // namespace
}  // namespace bastivo
