// The decoded view of a request target, and rules that read it: one rule,
// written once, against every spelling of its keyword.
#include "checks/decoded_target.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "checks/request_checks.h"
#include "config/site_config.h"
#include "rules/rule_list.h"
#include "tests/support/test_request.h"

namespace bastivo {
namespace {

// Checks the decoding of request targets at two levels. The first tests call decode_target
// directly and compare its view, path and flags with a table of spellings and with targets at and
// beyond the buffer's capacity. The fixture's tests then put rules into a fresh configuration and
// send whole targets through check_rules, so they also show which view each rule reads.
struct DecodeCase {
  const char* what;
  std::string raw;
  std::string view;
  std::string path;  // empty: the whole view (a target without a query)
};

// The result may point into raw instead of holding a copy, so the caller's string must outlive it.
// Passing a literal would make a temporary and leave the view dangling.
std::unique_ptr<DecodedTarget> decode(const std::string& raw) {
  auto out = std::make_unique<DecodedTarget>();
  decode_target(raw, *out);
  return out;
}

TEST(DecodedTarget, EveryEncodingDecodesToWhatTheApplicationSees) {
  // One round of decoding turns %253C into %3C and a second into <. After three rounds decoding
  // stops, so /%2525253C ends as /%3C with an escape left in it. The NUL case gives its length, 7,
  // because a std::string made from the bare literal would end at the zero byte.
  const DecodeCase cases[] = {
      {"percent, either case", "/a%20b%3C%3c", "/a b<<", ""},
      {"dot segments", "/%2e%2e%2f%2E%2E%2Fetc", "/../../etc", ""},
      {"double encoding", "/s?q=%253Cscript%253E", "/s?q=<script>", "/s"},
      {"triple encoding", "/%2525253C", "/%3C", ""},
      {"three rounds at most", "/%252525253C", "/%253C", ""},
      {"%u, ASCII and beyond", "/%u003cscript%U003E%u4e2d", "/<script>\xe4\xb8\xad", ""},
      {"%u full-width", "/%uFF1Cscript%uff1e", "/<script>", ""},
      {"%u surrogate kept", "/%uD800x", "/%uD800x", ""},
      {"plus is a blank in the query only", "/a+b?q=c+d%2Be", "/a+b?q=c d+e", "/a+b"},
      {"overlong two bytes", "/%c0%ae%c0%ae%c0%afetc", "/../etc", ""},
      {"overlong three and four bytes", "/%e0%80%ae\xf0\x80\x80\xae", "/..", ""},
      {"overlong percent, then decoded", "/%c0%a53Cx", "/<x", ""},
      {"full-width raw and encoded", "/\xef\xbc\x9cscript%ef%bc%9e", "/<script>", ""},
      {"backslash, raw and encoded", "/..\\..%5cwin", "/../../win", ""},
      {"a run of blanks is one space", "/s?q=a%20%20%09%0b%0cb", "/s?q=a b", "/s"},
      {"a run with a line break is one line feed", "/s?q=a%20%0d%0a%20b", "/s?q=a\nb", "/s"},
      {"no-break and ideographic blanks", "/a%c2%a0b%a0c%e3%80%80d", "/a b c d", ""},
      {"versioned comment keeps its code", "/i?id=1/*!50000union*/select", "/i?id=1 union select", "/i"},
      {"empty comment is a blank", "/i?id=1/**/or/**/1", "/i?id=1 or 1", "/i"},
      {"comment content is kept", "/i?id=un/*x*/ion", "/i?id=un x ion", "/i"},
      {"encoded comment", "/i?id=1%2f%2a%2a%2for", "/i?id=1 or", "/i"},
      {"unclosed comment kept", "/i?id=1/*or", "/i?id=1/*or", "/i"},
      {"line comments untouched", "/i?id=1--%20x%23y", "/i?id=1-- x#y", "/i"},
      {"malformed escapes kept", "/%/%4/%zz/%u12/%g0/100%", "/%/%4/%zz/%u12/%g0/100%", ""},
      {"non-ASCII text kept", "/caf%c3%a9/\xe4\xb8\xad", "/caf\xc3\xa9/\xe4\xb8\xad", ""},
      {"case kept", "/%53ELECT%20From", "/SELECT From", ""},
      {"encoded question mark stays in the path", "/a%3fb.php?c", "/a?b.php?c", "/a?b.php"},
      {"percent NUL decoded", "/a%00.php", std::string("/a\0.php", 7), ""},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto d = decode(c.raw);
    EXPECT_EQ(std::string(d->view), c.view);
    EXPECT_EQ(std::string(d->path), c.path.empty() ? c.view : c.path);
    // The flag must tell whether the view differs from the raw target, not whether escapes were
    // seen: the malformed escapes and the unclosed comment come out unchanged and expect false.
    EXPECT_EQ(d->decoded, c.view != c.raw);
    EXPECT_FALSE(d->truncated);
  }
}

// Every overlong UTF-8 spelling of an ASCII byte the view folds: two bytes
// with the lead byte C0 (0x00 to 0x3F) and C1 (0x40 to 0x7F), three bytes
// (E0 80 and E0 81) and four (F0 80 80 and F0 80 81), percent-encoded in
// either case or raw, each reads as the byte itself would.
TEST(DecodedTarget, EveryOverlongFormOfAnAsciiByteIsThatByte) {
  const DecodeCase named[] = {
      {"C0: a dot", "/%c0%ae%c0%ae/x", "/../x", ""},
      {"C0: a slash", "/..%c0%afetc", "/../etc", ""},
      {"C1: a backslash, then a slash", "/..%c1%9c..%C1%9Cx", "/../../x", ""},
      {"C1: a letter", "/%c1%b3ystem", "/system", ""},
      {"C1: a capital", "/%c1%81", "/A", ""},
      {"E0 80: a dot", "/%e0%80%ae", "/.", ""},
      {"E0 81: a letter", "/%E0%81%B3", "/s", ""},
      {"F0 80 80: a slash", "/%f0%80%80%af", "//", ""},
      {"F0 80 81: a letter", "/%f0%80%81%b3", "/s", ""},
      {"raw bytes", "/\xc1\xb3\xe0\x81\xb3\xf0\x80\x81\xb3", "/sss", ""},
      // Not overlong forms of ASCII: kept.
      {"a real two-byte character", "/%c2%b3", "/\xc2\xb3", ""},
      {"overlong beyond ASCII", "/%e0%82%80", "/\xe0\x82\x80", ""},
      {"a lead byte alone", "/%c1x", "/\xc1x", ""},
      {"no continuation after it", "/%c0%41", "/\xc0\x41", ""},
  };
  for (const DecodeCase& c : named) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(std::string(decode(c.raw)->view), c.view);
  }

  for (unsigned byte = 0; byte < 0x80; ++byte) {
    char two[16];
    char three[16];
    char four[16];
    std::snprintf(two, sizeof two, "%%%02x%%%02x", 0xC0 | (byte >> 6), 0x80 | (byte & 0x3F));
    std::snprintf(three, sizeof three, "%%E0%%%02X%%%02X", 0x80 | (byte >> 6), 0x80 | (byte & 0x3F));
    std::snprintf(four, sizeof four, "%%f0%%80%%%02x%%%02x", 0x80 | (byte >> 6), 0x80 | (byte & 0x3F));
    const std::string raw_two = {static_cast<char>(0xC0 | (byte >> 6)), static_cast<char>(0x80 | (byte & 0x3F))};
    const std::string plain = "/a" + std::string(1, static_cast<char>(byte)) + "b";
    const std::string expected(decode(plain)->view);
    for (const std::string& spelling : {std::string(two), std::string(three), std::string(four), raw_two}) {
      EXPECT_EQ(std::string(decode("/a" + spelling + "b")->view), expected) << spelling;
    }
  }
}

// The file path, what file type rules read: the file the backend serves.
TEST(DecodedTarget, TheFilePathIsTheFileTheBackendServes) {
  struct Case {
    const char* what;
    std::string raw;
    std::string file_path;
  };
  const Case cases[] = {
      {"plain", "/a/b.html?x=1", "/a/b.html"},
      {"an encoded digit", "/keys/server.p%312", "/keys/server.p12"},
      {"the fragment is dropped", "/backup.bak#x", "/backup.bak"},
      {"before the query too", "/backup.bak#x?y=1", "/backup.bak"},
      {"an encoded # is a byte of the name", "/a%23b.bak", "/a#b.bak"},
      {"a path parameter", "/db.sql;jsessionid=1", "/db.sql"},
      {"a parameter on a directory", "/private;x/b.bak", "/private/b.bak"},
      {"an encoded parameter", "/a%3bx/b.bak", "/a/b.bak"},
      {"a NUL ends the name", "/x.bak%00.jpg", "/x.bak"},
      {"dot segments", "/a%3fb/../secret.bak", "/secret.bak"},
      {"a trailing dot", "/secret.bak/.", "/secret.bak"},
      {"encoded dots", "/secret.bak/x/%2e%2e", "/secret.bak"},
      {"repeated slashes", "//x//y.bak", "/x/y.bak"},
      {"a trailing slash stays", "/x.bak/", "/x.bak/"},
      {"case kept", "/Backup.BAK", "/Backup.BAK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(std::string(decode(c.raw)->file_path), c.file_path);
  }
  // Nothing to cut or normalise: the path itself, not a copy.
  const std::string plain = "/a/b.html?x=1";
  auto d = decode(plain);
  EXPECT_EQ(d->file_path.data(), plain.data());
}

TEST(DecodedTarget, ATargetWithNothingToDecodeIsItsOwnView) {
  for (const std::string raw : {"/", "/index.html", "/products/shoes?color=blue&size=42", "/%zz"}) {
    SCOPED_TRACE(raw);
    auto d = decode(raw);
    EXPECT_FALSE(d->decoded);
    EXPECT_EQ(d->view.data(), raw.data());  // no copy
    EXPECT_EQ(d->view.size(), raw.size());
    EXPECT_EQ(d->path, Span(raw).substr(0, raw.find('?')));
  }
  // Bytes above 0x7F call for decoding even without a percent sign, since full-width and overlong
  // forms can also arrive raw, as the table above shows.
  EXPECT_FALSE(target_needs_decoding("/products/shoes?color=blue&size=42"));
  EXPECT_TRUE(target_needs_decoding("/s?q=a+b"));
  EXPECT_TRUE(target_needs_decoding("/caf\xc3\xa9"));
}

TEST(DecodedTarget, BuffersAreBoundedByTheHeadSize) {
  // Every escape shrinks: a head-sized target of escapes fits the buffer.
  std::string full = "/";
  while (full.size() + 3 <= kDecodedCapacity) full += "%41";
  auto d = decode(full);
  EXPECT_FALSE(d->truncated);
  // The first byte is the slash and each three-byte %41 becomes one A. With a capacity of 10, for
  // example, the loop would add three escapes and the view would hold (10 - 1) / 3 = 3 letters.
  EXPECT_EQ(d->view, "/" + std::string((kDecodedCapacity - 1) / 3, 'A'));

  // Longer than any head: decoded as far as the buffer goes, and said so.
  std::string longer = full + std::string(kDecodedCapacity, 'b') + "%3Cscript";
  d = decode(longer);
  EXPECT_TRUE(d->truncated);
  EXPECT_TRUE(d->decoded);
  EXPECT_LE(d->view.size(), kDecodedCapacity);
  EXPECT_EQ(d->view.substr(0, 4), "/AAA");

  // Nothing to decode: the raw target whatever its length.
  const std::string plain(2 * kDecodedCapacity, 'c');
  d = decode(plain);
  EXPECT_FALSE(d->truncated);
  EXPECT_EQ(d->view.size(), plain.size());
}

class DecodedRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_init(&config, nullptr);
    add_method_rule("GET", nullptr, 1, config.method_rules);
    config.file_filter_enable = 1;
  }
  void TearDown() override { config_free(&config); }

  void add_basic(const char* name, const char* pattern, RuleView view) {
    ASSERT_EQ(add_basic_rule(name, pattern, 1, 1, nullptr, config.basic_rules), 0);
    static_cast<RuleEntry*>(config.basic_rules.prev)->view = view;
  }
  void add_file(const char* name, const char* pattern, RuleView view) {
    ASSERT_EQ(add_file_rule(name, pattern, 1, nullptr, config.file_rules), 0);
    static_cast<RuleEntry*>(config.file_rules.prev)->view = view;
  }
  // The reason of the refusal, or "" when the request passes.
  std::string verdict(const std::string& target) {
    test::TestRequest request;
    request.target = target;
    Verdict verdict;
    return check_rules(request.facts(), config, verdict) != 0 ? verdict.reason : "";
  }

  SiteConfig config;
};

TEST_F(DecodedRulesTest, OneRuleCatchesEveryEncodedSpelling) {
  add_basic("script", "(?i)<script", RuleView::decoded);
  add_basic("union", "(?i)union\\sselect", RuleView::decoded);
  add_basic("traversal", "\\.\\./", RuleView::decoded);
  for (const char* target :
       {"/s?q=<script>", "/s?q=%3CScRiPt%3E", "/s?q=%253cscript", "/s?q=%25253Cscript", "/s?q=%u003cscript",
        "/s?q=%uff1cscript", "/s?q=%ef%bc%9cscript", "/s?q=%c0%bcscript", "/s?q=\xef\xbc\x9cscript"}) {
    EXPECT_EQ(verdict(target), "BASIC:script") << target;
  }
  for (const char* target :
       {"/i?id=1+union+select+1", "/i?id=1/**/UNION/**/SELECT", "/i?id=1/*!50000union*/select",
        "/i?id=1%0aunion%09%09select", "/i?id=1%2520union%2520select", "/i?id=1%c2%a0union+select"}) {
    EXPECT_EQ(verdict(target), "BASIC:union") << target;
  }
  for (const char* target : {"/..%2f..%2fetc/passwd", "/%2e%2e%5cwin.ini", "/%c0%ae%c0%ae/etc"}) {
    EXPECT_EQ(verdict(target), "BASIC:traversal") << target;
  }
  // Ordinary targets, encoded or not, still pass.
  for (const char* target : {"/", "/s?q=description", "/s?q=union+of+workers", "/s?q=blue%20widgets&page=2",
                             "/caf%C3%A9?q=%E4%B8%AD", "/i?id=1%25"}) {
    EXPECT_EQ(verdict(target), "") << target;
  }
}

TEST_F(DecodedRulesTest, ARuleWithoutTheViewStillReadsTheRawTarget) {
  add_basic("script", "(?i)<script", RuleView::raw);
  EXPECT_EQ(verdict("/s?q=<script>"), "BASIC:script");
  EXPECT_EQ(verdict("/s?q=%3Cscript%3E"), "");
  // A raw rule that looks for the encoding itself keeps seeing it.
  add_basic("encoded nul", "%00", RuleView::raw);
  // The decoded view would hold a zero byte here, and the text %00 would be gone.
  EXPECT_EQ(verdict("/a%00.php"), "BASIC:encoded nul");
}

TEST_F(DecodedRulesTest, AFileRuleOnTheDecodedViewReadsTheDecodedPath) {
  add_file(".php", "(?i)\\.php$", RuleView::decoded);
  add_file(".htm", "\\.htm$", RuleView::raw);
  for (const char* target :
       {"/shell.php", "/shell.ph%70", "/shell.PHP?x=1", "/shell%2ephp?x=.jpg", "/a\\shell.p%2568p"}) {
    EXPECT_EQ(verdict(target), "FILE_TYPE") << target;
  }
  EXPECT_EQ(verdict("/shell.php.jpg"), "");
  EXPECT_EQ(verdict("/index.php.html?x"), "");
  // The raw rule keeps reading the whole raw target, as it always did.
  EXPECT_EQ(verdict("/a.htm"), "FILE_TYPE");
  EXPECT_EQ(verdict("/a.htm?x=1"), "");
  EXPECT_EQ(verdict("/a.ht%6d"), "");
}

// A console-made file type (`\.ext$` on the decoded view) refuses the file
// however the target names it: after a fragment, with path parameters, with
// dot segments after it, in absolute form. A pattern that needs a pair of
// bytes only the file path holds ("/b" here, once ";x" is gone) is still
// run: the file path has a summary of its own.
TEST_F(DecodedRulesTest, AFileRuleReadsTheFileTheBackendServes) {
  add_file(".bak", "\\.bak$", RuleView::decoded);
  add_file("a/b", "^/a/b\\.old$", RuleView::decoded);
  for (const char* target :
       {"/backup.bak", "/backup.bak#x", "/backup.bak#x?y", "/backup.bak;x", "/private;x/backup.bak", "/secret.bak/.",
        "/secret.bak/x/..", "/a%3fb/../secret.bak", "/x.bak%00.jpg", "http://x/backup.bak", "http://x/backup.bak?y=1",
        "/a;x/b.old", "//a//b.old"}) {
    EXPECT_EQ(verdict(target), "FILE_TYPE") << target;
  }
  for (const char* target : {"/backup.bak/", "/backup.bak.html", "/a%23.bak.html", "/page?f=x.bak", "/b.old"}) {
    EXPECT_EQ(verdict(target), "") << target;
  }
}

// A rule that reads both views matches in either: here a format string
// spelled as received (%08x, which decodes to a control byte) or one that
// only decoding shows (%%6e for %n).
TEST_F(DecodedRulesTest, ARuleReadingBothViewsMatchesInEither) {
  struct Case {
    const char* target;
    bool raw, decoded, both;  // refused by the rule reading that view
  };
  const Case cases[] = {
      {"/f?a=%n%n", true, true, true},
      {"/f?a=%08x%08x", true, false, true},
      {"/f?a=%%6e%%6e", false, true, true},
      // Decoded twice, %08x is a control byte again: neither view shows it.
      {"/f?a=%25%30%38%78%25%30%38%78", false, false, false},
      {"/f?a=nothing", false, false, false},
  };
  for (const RuleView view : {RuleView::raw, RuleView::decoded, RuleView::both}) {
    config_free(&config);
    SetUp();
    add_basic("format", "(?:%0?\\d*[nx]){2}", view);
    for (const Case& c : cases) {
      const bool refused = view == RuleView::raw ? c.raw : view == RuleView::decoded ? c.decoded : c.both;
      EXPECT_EQ(verdict(c.target), refused ? "BASIC:format" : "") << c.target << " view " << static_cast<int>(view);
    }
  }
}

// Rules anchored at the start of the path see an absolute-form target's
// path there, in either view.
TEST_F(DecodedRulesTest, AnAbsoluteFormTargetIsReadAsItsPath) {
  add_basic("dot file", "^/\\.git", RuleView::raw);
  add_basic("admin", "^/admin\\b", RuleView::decoded);
  EXPECT_EQ(verdict("http://x/.gitignore"), "BASIC:dot file");
  EXPECT_EQ(verdict("http://user@x:80/.git/config"), "BASIC:dot file");
  EXPECT_EQ(verdict("http://x/%61dmin/"), "BASIC:admin");
  EXPECT_EQ(verdict("http://x/site/.gitignore"), "");
}

}  // namespace
}  // namespace bastivo
