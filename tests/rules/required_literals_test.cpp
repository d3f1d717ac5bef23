// What the reading of a pattern's source says every match holds: the
// strings it finds in ordinary rules, the constructs it must give up on,
// and, against the library itself over many generated patterns, that it
// never rules out a subject the pattern matches.
#include "rules/required_literals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "rules/pattern.h"
#include "rules/pattern_needs.h"

namespace bastivo {
namespace {

using Clauses = std::set<std::set<std::string>>;

Clauses read(const std::string& source) {
  Clauses out;
  for (const LiteralClause& clause : required_literals(source)) out.emplace(clause.begin(), clause.end());
  return out;
}

struct ReadCase {
  const char* pattern;
  Clauses expected;
};

TEST(RequiredLiterals, ReadsTheStringsEveryMatchHolds) {
  const ReadCase cases[] = {
      {"union\\s+select", {{"union"}, {"select"}}},
      {"(?i)UNION", {{"union"}}},
      {"(?:\\.|%2e)bak(?:$|[?;])", {{".bak", "%2ebak"}}},
      {"<script\\b", {{"<script"}}},
      {"ab?c", {{"ac", "abc"}}},
      {"[Ss]elect", {{"select"}}},
      {"\\x3Cimg\\x{20}", {{"<img "}}},
      {"a\\Qb|c)\\E", {{"ab|c)"}}},
      {"x(?#a note)yz", {{"xyz"}}},
      {"(?=.*admin)login", {{"admin"}, {"login"}}},
      {"(?!x)abc", {{"abc"}}},
      {"(?<=[?&]file)=", {{"?file", "&file"}, {"="}}},
      {"\\.\\.+;", {{".."}, {";"}}},
      {"(?:ab)+cd", {{"ab"}, {"cd"}}},
      {"eval|exec\\s*\\(", {{"eval", "exec"}, {"eval", "("}}},
      {"(?x) union \\s+  # a comment\n select", {{"union"}, {"select"}}},
      {"(?x)uni\x85on", {{"union"}}},  // NEL is a blank there too
      {"(?P<q>['\"])x(?P=q)", {{"'x", "\"x"}}},
      {"(abc)\\1", {{"abc"}}},
      {"(?(DEFINE)(?<s>\\s*))sel(?&s)ect", {{"sel"}, {"ect"}}},
      // Not a class name: a ']' comes before any ":]", so "[" is a member.
      {"[[:a]b(?:x:])", {{"[bx:]", ":bx:]", "abx:]"}}},
  };
  for (const ReadCase& c : cases) EXPECT_EQ(read(c.pattern), c.expected) << c.pattern;
}

// Each of these either holds nothing worth testing or uses what the reading
// does not follow; it must then claim nothing at all.
TEST(RequiredLiterals, ClaimsNothingWhereItCannotBeSure) {
  const char* const patterns[] = {
      "a|b",               // one letter: every target has it
      "x*yz?",             // can match nothing but a letter
      "(*UTF)abc",         // verbs change what bytes mean
      "a(*ACCEPT)bcd",     // a match may end anywhere
      "abc(?#note)?",      // the quantifier takes the c
      "abc\\E+",           // likewise
      "abcd(?i)+",         // not the library's syntax
      "(?i)(?x)ab cd",     // extended mode not at the start
      "(?x:ab cd)",        // nor for a group
      "(?xx)[ ]abcd",      // blanks ignored in classes too
      "(?(1)abcd|efgh)",   // either branch, or neither
      "(?C1)abcd",         // callouts
      "(?<*x)abcd",        // a non-atomic assertion, not a name
      "abcd{,3}",          // read differently by library versions
      "[[.a.]]bcd",        // collating elements
      "\\N{U+41}bcd",
      "abc\\",             // unfinished
      "(abcd",
      "abcd)",
  };
  for (const char* p : patterns) EXPECT_TRUE(read(p).empty()) << p;
}

// Random patterns over a small alphabet, with the constructs the reading
// handles and some it gives up on, and random subjects over the same
// alphabet, so that many pairs match.
class PatternMaker {
 public:
  explicit PatternMaker(uint32_t seed) : rng_(seed) {}

  std::string pattern() {
    std::string p;
    if (pick(8) == 0) p += "(?x)";
    if (pick(6) == 0) p += "(?i)";
    p += alternation(0);
    return p;
  }

  // Bytes of the alphabet, and pieces of the pattern's own text, which
  // hold the strings its matches need far more often than chance would.
  std::string subject(const std::string& pattern) {
    static const char kAlphabet[] = "abcAB.-/%<>'x1 ;\n";
    std::string s;
    const int parts = pick(7);
    for (int i = 0; i < parts; ++i) {
      if (pick(2) == 0 || pattern.empty()) {
        s += kAlphabet[pick(sizeof kAlphabet - 1)];
      } else {
        const std::size_t at = static_cast<std::size_t>(pick(static_cast<int>(pattern.size())));
        s += pattern.substr(at, 1 + static_cast<std::size_t>(pick(4)));
      }
    }
    return s;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  std::string alternation(int depth) {
    std::string out = sequence(depth);
    while (pick(4) == 0) out += "|" + sequence(depth);
    return out;
  }

  std::string sequence(int depth) {
    std::string out;
    const int atoms = 1 + pick(4);
    for (int i = 0; i < atoms; ++i) {
      out += atom(depth);
      if (pick(8) == 0) out += " \t\n\x85"[pick(4)];  // text, or ignored in extended mode
      out += quantifier();
    }
    return out;
  }

  std::string quantifier() {
    static const char* const kQuantifiers[] = {"?", "*", "+", "{2}", "{0,2}", "{1,}", "{0}", "{1}", "??", "+?", "*+"};
    if (pick(3) != 0) return "";
    return kQuantifiers[pick(std::size(kQuantifiers))];
  }

  std::string atom(int depth) {
    static const char* const kAtoms[] = {
        "a",    "b",     "c",      "A",      ".",       "\\.",   "-",      "/",     "%",    "<",     "'",
        "x",    "1",     ";",      "\\x41",  "\\x{62}", "\\n",   "\\0",    "[ab]",  "[^a]", "[a-c]", "[\\d.]",
        "[.-]", "\\d",   "\\w",    "\\s",    "\\S",     "\\b",   "\\B",    "^",     "$",    "\\Qa.\\E", "(?#c)",
        "(?i)", "\\1",   "#",      "\\h",    "[[:alpha:]]", "\\K", "{",    "}",     "\\z",  "\\A",   "[]a]",
        "[[:a]",  "[a[:]", "[[:x-:]]",
    };
    if (depth < 3 && pick(5) == 0) {
      static const char* const kOpen[] = {"(", "(?:", "(?i:", "(?=", "(?!", "(?>", "(?|", "(?<n>"};
      return std::string(kOpen[pick(std::size(kOpen))]) + alternation(depth + 1) + ")";
    }
    if (depth < 3 && pick(12) == 0) {
      static const char* const kBehind[] = {"(?<=", "(?<!"};
      static const char* const kFixed[] = {"a", "ab", "x|1", "[ab]", "\\."};
      return std::string(kBehind[pick(2)]) + kFixed[pick(std::size(kFixed))] + ")";
    }
    return kAtoms[pick(std::size(kAtoms))];
  }

  std::mt19937 rng_;
};

TEST(RequiredLiterals, NeverRulesOutASubjectThePatternMatches) {
  PatternMaker maker(20261219);
  std::size_t compiled = 0;
  std::size_t matches = 0;
  std::size_t with_clauses = 0;
  std::size_t ruled_on = 0;  // matches of patterns that have clauses
  for (int n = 0; n < 6000; ++n) {
    const std::string source = maker.pattern();
    PatternCode code;
    MatchData data;
    if (!pattern_compile(source.c_str(), code, data)) continue;
    ++compiled;
    const PatternNeeds needs = pattern_needs(code.get(), source);
    if (!needs.strings.empty()) ++with_clauses;
    for (int s = 0; s < 40; ++s) {
      const std::string subject = maker.subject(source);
      if (pattern_run(code.get(), data.get(), subject.data(), subject.size()) < 0) continue;
      ++matches;
      if (!needs.strings.empty()) ++ruled_on;
      const SubjectBytes bytes = subject_bytes(subject.data(), subject.size());
      ASSERT_TRUE(pattern_may_match(needs, code.get(), bytes, subject.size()))
          << "/" << source << "/ matches \"" << subject << "\" but its needs rule it out";
    }
  }
  // The generator must reach the cases that matter: patterns that compile,
  // that the reading says something of, and subjects they match.
  EXPECT_GT(compiled, 3000u);
  EXPECT_GT(with_clauses, 1000u);
  EXPECT_GT(matches, 20000u);
  EXPECT_GT(ruled_on, 4000u);
}

}  // namespace
}  // namespace bastivo
