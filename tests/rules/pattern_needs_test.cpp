// The shortcut that answers "cannot match" from a summary of the subject's
// bytes must never differ from running the pattern: every rule of the
// shipped set and a row of patterns whose analysis is tricky, over the
// corpus targets and variants of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_xml.h"
#include "config/site_config.h"
#include "rules/pattern_needs.h"
#include "rules/rule_list.h"

namespace bastivo {
namespace {

// Every target of both rule corpora, attacks and ordinary requests: the
// shortcut must agree with the library on all of them (agreement only: no
// rule is measured here).
std::vector<std::string> corpus_targets() {
  std::vector<std::string> targets;
  for (const char* dir : {"/tests/rules/corpus", "/tests/rules/unseen"}) {
    for (const auto& file : std::filesystem::directory_iterator(std::string(BASTIVO_SOURCE_DIR) + dir)) {
      if (file.path().extension() != ".txt") continue;
      std::ifstream in(file.path());
      std::string line;
      while (std::getline(in, line)) {
        if (!line.empty() && line[0] != '#') targets.push_back(line);
      }
    }
  }
  return targets;
}

// Each target, its case variants, its prefixes and its suffixes: subjects
// near the boundaries of what a pattern needs.
std::vector<std::string> subjects() {
  std::vector<std::string> out = {"", "a", "A", "/", "?", "%", "\n", std::string(1, '\0'), std::string(300, 'x')};
  for (const std::string& t : corpus_targets()) {
    out.push_back(t);
    std::string upper = t;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
    out.push_back(upper);
    for (size_t cut : {size_t{1}, t.size() / 2, t.size() > 0 ? t.size() - 1 : 0}) {
      out.push_back(t.substr(0, cut));
      out.push_back(t.substr(cut));
    }
  }
  return out;
}

void expect_same_answers(const ListLink& rules, const std::vector<std::string>& subjects, size_t& compared) {
  for (const RuleEntry& rule : list_entries<RuleEntry>(rules)) {
    for (const std::string& s : subjects) {
      const SubjectBytes bytes = subject_bytes(s.data(), s.size());
      const int plain = pattern_match(rule, s.data(), s.size());
      const int quick = pattern_match(rule, s.data(), s.size(), bytes);
      ASSERT_EQ(quick, plain) << rule.name << " /" << rule.keyword << "/ on \"" << s << "\"";
      ++compared;
    }
  }
}

// The summary holds exactly the bytes of its subject (letters in both
// cases) and the slots of its adjacent pairs, whatever bytes the subject
// is made of and however long it is: a bit missing would let a rule be
// skipped that matches.
TEST(PatternNeeds, SummaryHoldsEveryByteAndPairOfItsSubject) {
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
  std::string long_form;
  while (long_form.size() < 2000) long_form += "I%27ve+run+the+shop+on+Union+Street+since+1998%3B+O'Hara's ";
  const std::vector<std::string> cases = {"", "a", "Z", std::string(1, '\0'), "\xff\x80", "aA", "Ab?\xc3\xa9/..%2F",
                                          std::string(47, 'Q') + "r", std::string(48, 'q') + "R", every_byte, std::string(every_byte.rbegin(), every_byte.rend()), long_form};
  for (const std::string& s : cases) {
    SubjectBytes expected;
    for (std::size_t i = 0; i < s.size(); ++i) {
      const auto byte = static_cast<unsigned char>(s[i]);
      for (const unsigned b : {unsigned{byte}, unsigned{ascii_lower(byte)},
                               unsigned(std::toupper(byte) < 256 && byte < 128 ? std::toupper(byte) : byte)}) {
        const unsigned key = SubjectBytes::kByteKeys + b;
        expected.words[key >> 6] |= uint64_t{1} << (key & 63);
      }
      if (i > 0) {
        const unsigned slot = byte_pair_slot(static_cast<unsigned char>(s[i - 1]), byte);
        expected.words[slot >> 6] |= uint64_t{1} << (slot & 63);
      }
    }
    SubjectBytes made;
    std::fill(std::begin(made.words), std::end(made.words), ~uint64_t{0});  // what a reused summary held before
    summarise_subject(s.data(), s.size(), made);
    EXPECT_TRUE(std::equal(std::begin(made.words), std::end(made.words), std::begin(expected.words)))
        << "subject of " << s.size() << " bytes";
  }
}

TEST(PatternNeeds, ShortcutAgreesWithTheLibraryOnEveryShippedRule) {
  SiteConfig config;
  config_init(&config, nullptr);
  config_load(BASTIVO_SOURCE_DIR "/data/config.xml", config);
  ASSERT_GT(list_length(config.basic_rules), 10u);
  const std::vector<std::string> all = subjects();
  size_t compared = 0;
  expect_same_answers(config.basic_rules, all, compared);
  expect_same_answers(config.file_rules, all, compared);
  EXPECT_GT(compared, 1000000u);
  config_free(&config);
}

TEST(PatternNeeds, ShortcutAgreesOnPatternsWithTrickyAnalysis) {
  const char* const patterns[] = {
      "abc",          "(?i)abc",      "^abc",           "abc$",          "a|b",          "(?i)x|Y",
      "a*",           "(*ACCEPT)a",   "(*COMMIT)abc",   "a(*ACCEPT)bc",  "ab\\Kc",       "(a)\\1",
      "(?=ab)a",      "(?<=a)b",      "(?<!a)b",        "[^a]",          "\\d{3}",       "(*UTF)\\x{e9}",
      "(*UCP)(?i)\\w", "(?i)\\x{c9}",  "(*NO_START_OPT)abc", ".{5}",       "\\z",          "(?:)",
      "(?s).",        "x?y?z",        "(?i)%2e%2e",     "\\bselect\\b",  "[A-Z]{2,}",    "(?i)[^a-z]",
      "(?x) a b c",   "a\\Qb)\\E",   "ab(?#x)c",       "(?=.*bc)a",     "(?<=a)bc",     "(?i)ABC|x\\.y",
      "(?:ab)+c",     "(a)(?(1)b|c)", "(a)?(?(1)b|c)",  "(?<q>a)\\k<q>", "a\\x{62}c",    "\\0ab",
  };
  ListLink rules;
  int added = 0;
  for (const char* p : patterns) {
    if (add_basic_rule(("p" + std::to_string(added)).c_str(), p, 1, 1, nullptr, rules) == 0) ++added;
  }
  ASSERT_EQ(added, static_cast<int>(std::size(patterns)));
  std::vector<std::string> all = subjects();
  for (const char* s : {"abc", "ABC", "xabcx", "ab", "bc", "c", "aab", "ba", "xy", "Y", "\xc3\xa9", "\xc9", "e",
                        "%2E%2e", "SELECT", "select", "12", "123", "AB", "a b", "\xff", "ab)", "ababc", "aa", "ac",
                        "x.y", "bcxa"}) {
    all.push_back(s);
  }
  size_t compared = 0;
  expect_same_answers(rules, all, compared);
  release_rule_list(rules);
}

}  // namespace
}  // namespace bastivo
