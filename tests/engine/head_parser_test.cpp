#include "engine/head_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace bastivo {
namespace {

using namespace std::string_literals;

// Parses text from a heap block of exactly its size, so that a read past the
// end is caught by the address sanitizer, and keeps the block alive for the
// Spans that point into it.
class HeadParserTest : public ::testing::Test {
 protected:
  int parse(const std::string& text) {
    bytes_ = std::make_unique<char[]>(text.size());
    text.copy(bytes_.get(), text.size());
    length_ = text.size();
    return parse_head(bytes_.get(), text.size(), head_);
  }

  // True when span lies inside the parsed bytes.
  bool inside(Span span) const {
    if (span.data() == nullptr) return span.empty();
    return span.data() >= bytes_.get() && span.data() + span.size() <= bytes_.get() + length_;
  }

  std::unique_ptr<char[]> bytes_;
  std::size_t length_ = 0;
  ParsedHead head_;
};

TEST_F(HeadParserTest, ParsesRequestLineAndHeaderInPlace) {
  ASSERT_EQ(parse("GET / HTTP/1.1\r\nHost: a\r\n\r\n"), 27);
  EXPECT_EQ(head_.head_length, 27);
  EXPECT_EQ(head_.method, "GET");
  EXPECT_EQ(head_.target, "/");
  EXPECT_EQ(head_.version, "HTTP/1.1");
  ASSERT_EQ(head_.header_count, 1);
  EXPECT_EQ(head_.headers[0].name, "Host");
  EXPECT_EQ(head_.headers[0].value, "a");
  // In place: the target is the byte after "GET ".
  EXPECT_EQ(head_.target.data(), bytes_.get() + 4);
  EXPECT_EQ(head_.headers[0].value.data(), bytes_.get() + 22);
}

struct RequestLineCase {
  const char* line;  // without its line end
  const char* method;
  const char* target;
  const char* version;
};

void PrintTo(const RequestLineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class RequestLineTest : public HeadParserTest, public ::testing::WithParamInterface<RequestLineCase> {};

TEST_P(RequestLineTest, SplitsTokens) {
  const RequestLineCase& c = GetParam();
  for (const char* end : {"\r\n", "\n"}) {
    SCOPED_TRACE(end[0] == '\r' ? "CRLF" : "LF");
    const std::string text = std::string(c.line) + end + "Host: a" + end + end;
    ASSERT_EQ(parse(text), static_cast<int>(text.size()));
    EXPECT_EQ(head_.method, c.method);
    EXPECT_EQ(head_.target, c.target);
    EXPECT_EQ(head_.version, c.version);
    // The header line after the request line is read as one, whatever the
    // request line ended with.
    ASSERT_EQ(head_.header_count, 1);
    EXPECT_EQ(head_.headers[0].name, "Host");
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, RequestLineTest,
                         ::testing::Values(RequestLineCase{"GET / HTTP/1.1", "GET", "/", "HTTP/1.1"},
                                           RequestLineCase{"   GET  /x HTTP/1.0", "GET", "/x", "HTTP/1.0"},
                                           RequestLineCase{"GET   /x   HTTP/1.0", "GET", "/x", "HTTP/1.0"},
                                           RequestLineCase{"GET /", "GET", "/", ""},
                                           RequestLineCase{"GET", "GET", "", ""},
                                           RequestLineCase{"GET /a b c HTTP/1.1", "GET", "/a", "b c HTTP/1.1"},
                                           RequestLineCase{"GET /a HTTP/1.1 ", "GET", "/a", "HTTP/1.1 "},
                                           // A request line that ends in a space ends there; its
                                           // header lines are not taken into the version.
                                           RequestLineCase{"GET / ", "GET", "/", ""},
                                           RequestLineCase{"GET ", "GET", "", ""}, RequestLineCase{"", "", "", ""}));

TEST_F(HeadParserTest, MissingTokensStayAbsent) {
  ASSERT_GT(parse("GET /\r\n\r\n"), 0);
  EXPECT_EQ(head_.version.data(), nullptr);
  ASSERT_GT(parse("GET\n\n"), 0);
  EXPECT_EQ(head_.target.data(), nullptr);
  EXPECT_EQ(head_.version.data(), nullptr);
}

struct HeaderLineCase {
  const char* line;  // one header line, without its line end
  const char* name;
  const char* value;
};

void PrintTo(const HeaderLineCase& c, std::ostream* os) { *os << '"' << c.line << '"'; }

class HeaderLineTest : public HeadParserTest, public ::testing::WithParamInterface<HeaderLineCase> {};

TEST_P(HeaderLineTest, SplitsNameAndValue) {
  const HeaderLineCase& c = GetParam();
  for (const char* end : {"\r\n", "\n"}) {
    SCOPED_TRACE(end[0] == '\r' ? "CRLF" : "LF");
    const std::string text = std::string("GET / HTTP/1.1") + end + c.line + end + end;
    ASSERT_EQ(parse(text), static_cast<int>(text.size()));
    ASSERT_EQ(head_.header_count, 1);
    EXPECT_EQ(head_.headers[0].name, c.name);
    EXPECT_EQ(head_.headers[0].value, c.value);
    EXPECT_TRUE(inside(head_.headers[0].name));
    EXPECT_TRUE(inside(head_.headers[0].value));
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, HeaderLineTest,
                         ::testing::Values(HeaderLineCase{"Host: a", "Host", "a"},
                                           HeaderLineCase{"Host:a", "Host", "a"},
                                           HeaderLineCase{"X: \t  a b  ", "X", "a b  "},
                                           HeaderLineCase{"X: a:b: c", "X", "a:b: c"}, HeaderLineCase{"X:", "X", ""},
                                           HeaderLineCase{"X:   ", "X", ""}, HeaderLineCase{"X: a\rb", "X", "a\rb"},
                                           HeaderLineCase{"X: a\x7f"
                                                          "b",
                                                          "X",
                                                          "a\x7f"
                                                          "b"},
                                           HeaderLineCase{"  \tHost: a", "Host", "a"},
                                           HeaderLineCase{"\x7fName\x7f: v", "\x7fName\x7f", "v"},
                                           // White space after the start of a name moves its
                                           // start; the name still ends at its colon.
                                           HeaderLineCase{"Ho st: a", "st", "a"}, HeaderLineCase{"Host : a", "", "a"},
                                           HeaderLineCase{"Authorizatio n: a", "n", "a"}));

TEST_F(HeadParserTest, KeepsNulBytesInValues) {
  const std::string text = "GET / HTTP/1.1\r\nX: a\0b\r\nY\0: c\r\n\r\n"s;
  ASSERT_EQ(parse(text), static_cast<int>(text.size()));
  ASSERT_EQ(head_.header_count, 2);
  EXPECT_EQ(head_.headers[0].value, std::string_view("a\0b", 3));
  EXPECT_EQ(head_.headers[1].name, std::string_view("Y\0", 2));
}

TEST_F(HeadParserTest, NameWithBlankNeverReachesPastTheHead) {
  // The line feed is the last byte: a name counted past its colon would be
  // read beyond the buffer when the line is read.
  ASSERT_EQ(parse("GET / HTTP/1.1\r\nAuthorizatio n:\n"), -1);
  ASSERT_GE(head_.header_count, 1);
  EXPECT_TRUE(inside(head_.headers[0].name));
  EXPECT_EQ(head_.lines.authorization.data(), nullptr);
}

// The record holds the recognised headers' values, matched by name in any
// case and only when the whole name matches: the longest of each.
TEST_F(HeadParserTest, ReadsTheRecognisedHeadersIntoTheRecord) {
  const std::string text =
      "GET / HTTP/1.1\r\n"
      "authorization: Basic one\r\n"
      "Authorizations: nope\r\n"
      "COOKIE: c=1\r\n"
      "user-Agent: ua\r\n"
      "Referer: http://r/\r\n"
      "Referrer: nope\r\n"
      "Cookie:   c=2 \r\n"
      "\r\n";
  ASSERT_EQ(parse(text), static_cast<int>(text.size()));
  EXPECT_EQ(head_.lines.authorization, "Basic one");
  EXPECT_EQ(head_.lines.authorization_lines, 1);
  EXPECT_EQ(head_.lines.cookie, "c=2 ");  // the longer one
  EXPECT_EQ(head_.lines.user_agent, "ua");
  EXPECT_EQ(head_.lines.referer, "http://r/");
  EXPECT_EQ(head_.lines.cookie.data(), head_.headers[6].value.data());
}

TEST_F(HeadParserTest, AbsentHeadersStayEmpty) {
  ASSERT_GT(parse("GET / HTTP/1.1\r\nCookie: a\r\n\r\n"), 0);
  EXPECT_EQ(head_.lines.authorization.data(), nullptr);
  EXPECT_EQ(head_.lines.user_agent.data(), nullptr);
  EXPECT_EQ(head_.lines.referer.data(), nullptr);
  EXPECT_EQ(head_.lines.cookie, "a");
  // Nor does an earlier parse leave one behind.
  ASSERT_GT(parse("GET / HTTP/1.1\r\nHost: a\r\n\r\n"), 0);
  EXPECT_EQ(head_.lines.cookie.data(), nullptr);
}

TEST_F(HeadParserTest, StoresOnly63HeaderLinesButReadsToTheEnd) {
  std::string text = "GET / HTTP/1.1\r\n";
  for (int i = 1; i <= 70; ++i) text += "H" + std::to_string(i) + ": v" + std::to_string(i) + "\r\n";
  text += "Cookie: beyond\r\n\r\n";
  ASSERT_EQ(parse(text), static_cast<int>(text.size()));
  EXPECT_EQ(head_.header_count, 71);
  for (int i = 0; i < 63; ++i) EXPECT_EQ(head_.headers[i].name, "H" + std::to_string(i + 1));
  EXPECT_EQ(head_.headers[62].value, "v63");
  EXPECT_EQ(head_.headers[63].name.data(), nullptr);
  EXPECT_EQ(head_.headers[63].value.data(), nullptr);
  // A line without a slot is read all the same.
  EXPECT_EQ(head_.lines.cookie, "beyond");
}

TEST_F(HeadParserTest, LineWithoutColonEndsTheHead) {
  const std::string head = "GET / HTTP/1.1\r\nHost: a\r\nNo colon here\r\n";
  ASSERT_EQ(parse(head + "Cookie: x\r\n\r\n"), static_cast<int>(head.size()));
  EXPECT_EQ(head_.header_count, 1);
  EXPECT_EQ(head_.lines.cookie.data(), nullptr);
}

TEST_F(HeadParserTest, BytesAfterTheHeadAreNotParsed) {
  const std::string head = "POST /f HTTP/1.1\r\nContent-Length: 20\r\n\r\n";
  ASSERT_EQ(parse(head + "Cookie: x\r\n\r\nbody"), static_cast<int>(head.size()));
  EXPECT_EQ(head_.header_count, 1);
}

TEST_F(HeadParserTest, EachParseStartsFromACleanHead) {
  ASSERT_GT(parse("GET /a HTTP/1.1\r\nA: 1\r\nB: 2\r\n\r\n"), 0);
  ASSERT_GT(parse("GET\r\nC: 3\r\n\r\n"), 0);
  EXPECT_EQ(head_.header_count, 1);
  EXPECT_EQ(head_.target.data(), nullptr);
  EXPECT_EQ(head_.headers[1].name.data(), nullptr);
  EXPECT_EQ(head_.headers[0].name, "C");
  // An incomplete parse leaves no length behind.
  EXPECT_EQ(parse("GET /a HTTP/1.1\r\n"), -1);
  EXPECT_EQ(head_.head_length, 0);
}

// Heads whose every prefix is incomplete: the parse must wait for the whole
// head however it is cut, also one byte at a time (a slowloris client).
class SplitHeadTest : public HeadParserTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(SplitHeadTest, EveryPrefixIsIncomplete) {
  const std::string text = GetParam();
  for (std::size_t n = 0; n < text.size(); ++n) {
    ASSERT_EQ(parse(text.substr(0, n)), -1) << "prefix of " << n << " bytes";
  }
  ASSERT_EQ(parse(text), static_cast<int>(text.size()));
  const ParsedHead whole = head_;
  const std::unique_ptr<char[]> keep = std::move(bytes_);
  // The same head with body bytes after it parses the same way.
  ASSERT_EQ(parse(text + "0123456789"), static_cast<int>(text.size()));
  EXPECT_EQ(head_.header_count, whole.header_count);
  EXPECT_EQ(head_.method, whole.method);
  EXPECT_EQ(head_.target, whole.target);
  EXPECT_EQ(head_.version, whole.version);
  for (int i = 0; i < whole.header_count && i < kHeadersStored; ++i) {
    EXPECT_EQ(head_.headers[i].name, whole.headers[i].name);
    EXPECT_EQ(head_.headers[i].value, whole.headers[i].value);
  }
}

INSTANTIATE_TEST_SUITE_P(Heads, SplitHeadTest,
                         ::testing::Values("GET / HTTP/1.1\r\nHost: a\r\n\r\n",
                                           "GET /x?y=1 HTTP/1.0\nHost:a\nCookie: c=1; d=2\n\n",
                                           "  POST  /a b HTTP/1.1\r\nX: \r\nY:  v  \r\n\r\n",
                                           "GET / \r\nUser-Agent: u\r\n\r\n",
                                           "GET / HTTP/1.1\r\nHost: a\r\nno colon\r\n"));

// What the record of a complete head holds of the four limited headers:
// each value the longest of its occurrences, measured as the parser
// measures a value (leading blanks dropped, trailing ones and inner colons
// kept, the CR of the line end removed), over every line the head holds.
struct LimitedCase {
  const char* name;
  std::string lines;          // header lines after the request line, the empty line included
  const char* authorization;  // expected value, or null for absent
  const char* cookie;
  const char* user_agent;
  const char* referer;
  int authorization_lines;
};

void PrintTo(const LimitedCase& c, std::ostream* os) { *os << c.name; }

class LimitedHeadersTest : public ::testing::TestWithParam<LimitedCase> {};

// Compares a measured Span with the expected value (null: absent).
void expect_value(Span got, const char* want, const char* which) {
  SCOPED_TRACE(which);
  if (want == nullptr) {
    EXPECT_EQ(got.data(), nullptr);
    EXPECT_TRUE(got.empty());
  } else {
    EXPECT_NE(got.data(), nullptr);
    EXPECT_EQ(got, Span(want));
  }
}

TEST_P(LimitedHeadersTest, KeepsTheLongestOfEach) {
  const LimitedCase& c = GetParam();
  // The request line names the headers too: it is never measured.
  const std::string text = "GET /Cookie:x?Referer:y HTTP/1.1\r\n" + c.lines;
  auto bytes = std::make_unique<char[]>(text.size());
  text.copy(bytes.get(), text.size());
  ParsedHead head;
  // What an earlier head held is gone.
  const std::string earlier = "GET / HTTP/1.1\r\nCookie: stale\r\nAuthorization: a\r\n\r\n";
  ASSERT_GT(parse_head(earlier.data(), earlier.size(), head), 0);
  ASSERT_GT(parse_head(bytes.get(), text.size(), head), 0);
  const HeaderLines& out = head.lines;
  expect_value(out.authorization, c.authorization, "authorization");
  expect_value(out.cookie, c.cookie, "cookie");
  expect_value(out.user_agent, c.user_agent, "user agent");
  expect_value(out.referer, c.referer, "referer");
  EXPECT_EQ(out.authorization_lines, c.authorization_lines);
  for (Span s : {out.authorization, out.cookie, out.user_agent, out.referer}) {
    if (s.data() != nullptr) {
      EXPECT_GE(s.data(), bytes.get());
      EXPECT_LE(s.data() + s.size(), bytes.get() + text.size());
    }
  }
}

std::string numbered_lines(int n) {
  std::string lines;
  for (int i = 0; i < n; ++i) lines += "X-" + std::to_string(i) + ": v\r\n";
  return lines;
}

INSTANTIATE_TEST_SUITE_P(
    Heads, LimitedHeadersTest,
    ::testing::Values(
        LimitedCase{"none of them", "Host: a\r\nAccept: */*\r\n\r\n", nullptr, nullptr, nullptr, nullptr, 0},
        LimitedCase{"each once",
                    "Authorization: Basic YTpi\r\nCookie: a=1\r\nUser-Agent: curl/8\r\nReferer: /r\r\n\r\n",
                    "Basic YTpi", "a=1", "curl/8", "/r", 1},
        LimitedCase{"names in any case", "COOKIE: a\r\nuser-agent: u\r\nrEfErEr: r\r\nauthorization: x\r\n\r\n", "x",
                    "a", "u", "r", 1},
        LimitedCase{"longest first", "Cookie: long=value\r\nCookie: s\r\n\r\n", nullptr, "long=value", nullptr, nullptr,
                    0},
        LimitedCase{"longest last", "User-Agent: u\r\nUser-Agent: much longer\r\n\r\n", nullptr, nullptr, "much longer",
                    nullptr, 0},
        LimitedCase{"equal lengths keep the first", "Referer: /a\r\nReferer: /b\r\n\r\n", nullptr, nullptr, nullptr,
                    "/a", 0},
        LimitedCase{"authorization lines counted", "Authorization: a\r\nAuthorization: bb\r\nAuthorization:\r\n\r\n",
                    "bb", nullptr, nullptr, nullptr, 3},
        LimitedCase{"empty value is present", "Cookie:\r\n\r\n", nullptr, "", nullptr, nullptr, 0},
        LimitedCase{"blanks before the value dropped, after it kept", "Cookie: \t a=1 \t\r\n\r\n", nullptr, "a=1 \t",
                    nullptr, nullptr, 0},
        LimitedCase{"colons inside the value", "Referer: http://x:8080/a\r\n\r\n", nullptr, nullptr, nullptr,
                    "http://x:8080/a", 0},
        LimitedCase{"bare line feeds", "Cookie: a=1\nUser-Agent: u\n\n", nullptr, "a=1", "u", nullptr, 0},
        LimitedCase{"names that only begin alike",
                    "Cookies: a\r\nX-Cookie: b\r\nUser-Agents: c\r\nReferrer: d\r\nAuthorizations: e\r\n\r\n", nullptr,
                    nullptr, nullptr, nullptr, 0},
        LimitedCase{"beyond the stored lines", numbered_lines(100) + "Cookie: far\r\nAuthorization: z\r\n\r\n", "z",
                    "far", nullptr, nullptr, 1},
        LimitedCase{"nothing after the empty line", "Cookie: a\r\n\r\nCookie: body bytes\r\n", nullptr, "a", nullptr,
                    nullptr, 0}));

}  // namespace
}  // namespace bastivo
