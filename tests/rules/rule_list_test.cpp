// Rule list operations and pattern matching.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/list.h"
#include "rules/pattern.h"
#include "rules/rule_entry.h"
#include "rules/rule_list.h"

namespace bastivo {
namespace {

// Owns a rule list for one test and releases it whatever the test did.
struct RuleList {
  ListLink head;
  ~RuleList() { release_rule_list(head); }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const RuleEntry& entry : list_entries<RuleEntry>(head)) out.push_back(entry.name);
    return out;
  }
  RuleEntry& at(std::size_t index) const {
    ListLink* link = head.next;
    while (index-- > 0) link = link->next;
    return *static_cast<RuleEntry*>(link);
  }
};

// One adder of each kind, called with a name and a description.
struct Adder {
  const char* kind;
  std::function<int(const char* name, const char* description, ListLink& list)> add;
};

const Adder kAdders[] = {
    {"method", [](const char* n, const char* d, ListLink& l) { return add_method_rule(n, d, 1, l); }},
    {"buffer", [](const char* n, const char* d, ListLink& l) { return add_buffer_rule(n, d, 10, 1, l); }},
    {"group", [](const char* n, const char* d, ListLink& l) { return add_rule_group(n, 3, d, l); }},
    {"file", [](const char* n, const char* d, ListLink& l) { return add_file_rule(n, "\\.htm$", 1, d, l); }},
    {"basic", [](const char* n, const char* d, ListLink& l) { return add_basic_rule(n, "<script", 1, 2, d, l); }},
};

void PrintTo(const Adder& a, std::ostream* out) { *out << a.kind; }

class AdderTest : public ::testing::TestWithParam<Adder> {};

TEST_P(AdderTest, KeepsOrderRejectsDuplicatesAndCopiesTexts) {
  RuleList list;
  char description[] = "first";
  ASSERT_EQ(GetParam().add("GET", description, list.head), 0);
  description[0] = 'X';  // the entry holds its own copy
  ASSERT_EQ(GetParam().add("POST", nullptr, list.head), 0);
  ASSERT_EQ(GetParam().add("get", "lower case is another name", list.head), 0);

  EXPECT_EQ(GetParam().add("GET", "again", list.head), -1);
  EXPECT_EQ(GetParam().add("POST", nullptr, list.head), -1);

  EXPECT_EQ(list.names(), (std::vector<std::string>{"GET", "POST", "get"}));
  ASSERT_TRUE(list.at(0).description.has_value());
  EXPECT_EQ(*list.at(0).description, "first");
  EXPECT_FALSE(list.at(1).description.has_value());
  EXPECT_EQ(list.at(1).status, 1);
}

INSTANTIATE_TEST_SUITE_P(AllLists, AdderTest, ::testing::ValuesIn(kAdders),
                         [](const auto& info) { return std::string(info.param.kind); });

// With an index, the adders find a name there instead of along the list: it
// knows the entries listed when it was made and every one added through it
// (with its number), and a name refused keeps the number it had.
TEST(RuleNameIndexTest, KnowsTheListAndWhatIsAddedThroughIt) {
  RuleList list;
  ASSERT_EQ(add_basic_rule("before", "a", 1, 1, nullptr, list.head), 0);
  RuleNameIndex index(list.head);
  ASSERT_NE(index.find("before"), nullptr);
  EXPECT_EQ(*index.find("before"), 0);
  EXPECT_EQ(index.find("after"), nullptr);

  EXPECT_EQ(add_basic_rule("before", "b", 1, 1, nullptr, list.head, nullptr, &index), -1);
  EXPECT_EQ(add_basic_rule("after", "c", 1, 1, nullptr, list.head, nullptr, &index), 0);
  index.set("after", 42);
  EXPECT_EQ(add_basic_rule("after", "d", 1, 1, nullptr, list.head, nullptr, &index), -1);
  EXPECT_EQ(*index.find("after"), 42);
  // A keyword that does not compile is still listed for the reader, so its
  // name is taken.
  std::string error;
  EXPECT_EQ(add_basic_rule("broken", "(", 1, 1, nullptr, list.head, &error, &index), -2);
  EXPECT_NE(index.find("broken"), nullptr);
  EXPECT_EQ(add_method_rule("GET", nullptr, 1, list.head, &index), 0);
  EXPECT_EQ(add_buffer_rule("GET", nullptr, 1, 1, list.head, &index), -1);
  EXPECT_EQ(add_rule_group("g", 1, nullptr, list.head, &index), 0);
  EXPECT_EQ(add_file_rule("g", "x", 1, nullptr, list.head, nullptr, &index), -1);
  EXPECT_EQ(list.names(), (std::vector<std::string>{"before", "after", "broken", "GET", "g"}));
}

TEST(RuleListTest, StoresTheFieldsOfEachKind) {
  RuleList methods, buffers, groups, files, basics;
  ASSERT_EQ(add_method_rule("HEAD", nullptr, 0, methods.head), 0);
  ASSERT_EQ(add_buffer_rule("Url", nullptr, 512, 0, buffers.head), 0);
  ASSERT_EQ(add_rule_group("xss", 7, nullptr, groups.head), 0);
  ASSERT_EQ(add_file_rule(".htm", "\\.htm$", 0, nullptr, files.head), 0);
  ASSERT_EQ(add_basic_rule("script", "<script", 0, 7, nullptr, basics.head), 0);

  EXPECT_EQ(methods.at(0).status, 0);
  EXPECT_EQ(buffers.at(0).value, 512);
  EXPECT_EQ(buffers.at(0).status, 0);
  EXPECT_EQ(groups.at(0).value, 7);
  EXPECT_EQ(groups.at(0).status, 1);  // groups are always in force

  for (RuleEntry* entry : {&files.at(0), &basics.at(0)}) {
    EXPECT_EQ(entry->status, 0);
    EXPECT_TRUE(entry->code);
    EXPECT_TRUE(entry->extra);
  }
  EXPECT_EQ(files.at(0).keyword, "\\.htm$");
  EXPECT_EQ(basics.at(0).keyword, "<script");
  EXPECT_EQ(basics.at(0).group, 7);
}

TEST(RuleListTest, KeywordThatDoesNotCompileAddsNothing) {
  RuleList files, basics;
  EXPECT_EQ(add_file_rule(".htm", "\\.htm$", 1, nullptr, files.head), 0);
  EXPECT_EQ(add_file_rule(".bad", "(", 1, "broken", files.head), -2);
  EXPECT_EQ(add_basic_rule("bad", "(", 1, 1, nullptr, basics.head), -2);
  EXPECT_EQ(files.names(), (std::vector<std::string>{".htm"}));
  EXPECT_TRUE(list_empty(basics.head));

  // The failed attempt did not reserve the name.
  EXPECT_EQ(add_file_rule(".bad", "\\.bad$", 1, nullptr, files.head), 0);
  EXPECT_EQ(files.names(), (std::vector<std::string>{".htm", ".bad"}));
}

TEST(RuleListTest, ReleaseUnlinksEntries) {
  RuleList list;
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(add_file_rule(name, name, 1, nullptr, list.head), 0);

  release_rule_entry(&list.at(1));
  EXPECT_EQ(list.names(), (std::vector<std::string>{"a", "c"}));
  EXPECT_EQ(list.head.prev, &list.at(1));  // the tail link was kept in step

  release_rule_list(list.head);
  EXPECT_TRUE(list_empty(list.head));
  EXPECT_EQ(list.head.prev, &list.head);
  release_rule_list(list.head);  // releasing an empty list is harmless
  EXPECT_TRUE(list_empty(list.head));
}

struct MatchCase {
  const char* label;
  const char* pattern;
  std::string subject;
  std::size_t length;  // bytes of subject the match may see
  int expected;        // 0 match, -1 otherwise
};

MatchCase whole(const char* label, const char* pattern, std::string subject, int expected) {
  const std::size_t length = subject.size();
  return {label, pattern, std::move(subject), length, expected};
}

const MatchCase kMatchCases[] = {
    whole("htm_at_end", "\\.htm$", "/index.htm", 0),
    whole("htm_before_query", "\\.htm$", "/index.htm?x=1", -1),
    whole("dollar_before_final_newline", "\\.htm$", "/index.htm\n", 0),
    whole("case_sensitive", "\\.htm$", "/INDEX.HTM", -1),
    whole("dot_skips_newline", "a.b", "a\nb", -1),
    whole("caret_anchors_at_start", "^/admin", "/x/admin", -1),
    whole("empty_subject_empty_pattern", "^$", "", 0),
    whole("empty_subject_star", "x*", "", 0),
    whole("capture_groups_still_match", "(a)(b)(c)", "xabc", 0),
    // Only the first length bytes count: the subject is a span of a buffer.
    {"length_cuts_subject", "\\.htm$", "/a.htm?x=1", 6, 0},
    {"length_hides_tail", "admin", "/x?admin", 3, -1},
};

void PrintTo(const MatchCase& c, std::ostream* out) { *out << c.label; }

class MatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchTest, PatternMatchAndMatchOnceAgree) {
  const MatchCase& c = GetParam();
  RuleList list;
  ASSERT_EQ(add_basic_rule("rule", c.pattern, 1, 0, nullptr, list.head), 0);
  EXPECT_EQ(pattern_match(list.at(0), c.subject.data(), c.length), c.expected);
  EXPECT_EQ(match_once(c.pattern, c.subject.data(), c.length), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, MatchTest, ::testing::ValuesIn(kMatchCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(MatchTest, AbsentSubjectIsEmpty) {
  RuleList list;
  ASSERT_EQ(add_basic_rule("empty", "^$", 1, 0, nullptr, list.head), 0);
  EXPECT_EQ(pattern_match(list.at(0), nullptr, 0), 0);
  EXPECT_EQ(match_once("^$", nullptr, 0), 0);
  EXPECT_EQ(match_once("x", nullptr, 0), -1);
}

TEST(MatchTest, EntryWithoutPatternAndBadPatternNeverMatch) {
  RuleEntry method;  // method rules carry no pattern
  method.name = "GET";
  EXPECT_EQ(pattern_match(method, "GET", 3), -1);
  EXPECT_EQ(match_once("(", "(", 1), -1);
  EXPECT_EQ(match_once(nullptr, "x", 1), -1);
}

// A repeated group keeps one frame per iteration on the JIT stack; over a
// 16 KiB target the library's default stack runs out, and the match must
// still give a real answer rather than an error.
TEST(MatchTest, LongSubjectsGiveAnAnswerNotAnError) {
  PatternCode code;
  MatchData extra;
  ASSERT_TRUE(pattern_compile("^(a|b)*c", code, extra));
  const std::string matching = std::string(16383, 'a') + "c";
  // The 'c' at the end keeps the library from ruling the match out before
  // it runs; the 'd' makes it fail after the group consumed every 'a'.
  const std::string failing = std::string(16382, 'a') + "dc";

  auto run = [&](const std::string& subject) {
    return pattern_run(code.get(), extra.get(), subject.data(), subject.size());
  };
  EXPECT_GE(run(matching), 0);
  EXPECT_EQ(run(failing), PCRE2_ERROR_NOMATCH);

  // Every thread has its own stack, not only the first one that matched.
  int other_match = 1, other_fail = 1;
  std::thread([&] {
    PatternCode thread_code;
    MatchData thread_extra;
    if (!pattern_compile("^(a|b)*c", thread_code, thread_extra)) return;
    other_match = pattern_run(thread_code.get(), thread_extra.get(), matching.data(), matching.size());
    other_fail = pattern_run(thread_code.get(), thread_extra.get(), failing.data(), failing.size());
  }).join();
  EXPECT_GE(other_match, 0);
  EXPECT_EQ(other_fail, PCRE2_ERROR_NOMATCH);

  RuleList list;
  ASSERT_EQ(add_file_rule("long", "(\\w|-)*\\.php$", 1, nullptr, list.head), 0);
  const std::string target = "/" + std::string(16380, 'x') + ".php";
  EXPECT_EQ(pattern_match(list.at(0), target.data(), target.size()), 0);
}

// Outcome lines go to the trace channel only; standard output stays clean
// however many rules fail to match, including with a matching error.
TEST(MatchTest, FailedMatchesWriteNothingToStandardOutput) {
  PatternCode code;
  MatchData extra;
  ASSERT_TRUE(pattern_compile("^(a+)+$", code, extra));
  const std::string subject = std::string(40, 'a') + "!";
  const int result = pattern_run(code.get(), extra.get(), subject.data(), subject.size());
  ASSERT_LT(result, 0);
  ASSERT_NE(result, PCRE2_ERROR_NOMATCH);  // the backtracking limit, a matching error

  RuleList list;
  ASSERT_EQ(add_basic_rule("nested", "^(a+)+$", 1, 0, nullptr, list.head), 0);
  testing::internal::CaptureStdout();
  const int error_result = pattern_match(list.at(0), subject.data(), subject.size());
  const int no_match = pattern_match(list.at(0), "b", 1);
  const int once = match_once("x", "y", 1);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(error_result, -1);
  EXPECT_EQ(no_match, -1);
  EXPECT_EQ(once, -1);
  EXPECT_EQ(printed, "");
}

}  // namespace
}  // namespace bastivo
