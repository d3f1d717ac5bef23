// Request head framing: where a request's body ends, and which heads and
// trailer sections are refused because peers would read them differently.
#include "engine/head_framing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/head_parser.h"

namespace bastivo {
namespace {

using namespace std::string_literals;

// Frames text the way the engine does: the head as parse_head found it,
// from a heap block of exactly that size.
int frame(const std::string& text, Framing& out) {
  // One ParsedHead serves both parses: the first only measures the head in text, and the second
  // overwrites the result so that what frame_head receives was read from the block it is given.
  ParsedHead head;
  const int n = parse_head(text.data(), text.size(), head);
  if (n < 0) {
    ADD_FAILURE() << "incomplete head";
    // ADD_FAILURE records a failure but does not leave the function, so the return is needed. The
    // value -2 is neither 0 nor -1, the two verdicts the tests expect, so the caller's comparison
    // fails too instead of passing as a refusal.
    return -2;
  }
  // The block has no spare byte and no terminating NUL, unlike the storage of a std::string. A
  // read past the head is then out of bounds, where a memory checker can see it, rather than a
  // harmless look at the terminator.
  auto bytes = std::make_unique<char[]>(static_cast<std::size_t>(n));
  text.copy(bytes.get(), static_cast<std::size_t>(n));
  // The head must parse to the same length with nothing behind it. A different n would mean that
  // bytes after the head had influenced where it ends.
  if (parse_head(bytes.get(), static_cast<std::size_t>(n), head) != n) {
    ADD_FAILURE() << "the head alone parses differently";
    return -2;
  }
  // The block is freed on return, so callers may use only plain values from out. They read kind,
  // length and upgrade.
  return frame_head(bytes.get(), head, out);
}

// One row of the verdict table. When result is -1 the members after it are never compared, and
// such rows just fill in kNone and 0.
struct FramingCase {
  const char* label;
  // A std::string rather than a pointer, because one row carries a NUL inside a value and its
  // length must survive. The rows about bare LF leave out the CR on purpose.
  std::string fields;  // header lines after "Host: a", each ended by CR LF
  int result;
  BodyKind kind;
  uint64_t length;
  // The default lets rows that are not about upgrades stop after length. They still assert that no
  // upgrade was found.
  UpgradeKind upgrade = UpgradeKind::none;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FramingCase. Without it a failing row would be shown as the raw bytes of the struct instead of
// its label.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.label; }

class FrameHeadTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FrameHeadTest, Verdict) {
  const FramingCase& c = GetParam();
  // The last CR LF is the empty line that ends the head, so a row with empty fields still yields a
  // complete request with just the Host line.
  const std::string text = "POST /f HTTP/1.1\r\nHost: a\r\n" + c.fields + "\r\n";
  Framing out;
  // Start from values that are wrong for a request without a body. The row "plain" expects none
  // and 0, so it passes only if frame_head writes both members; an accepted chunked row likewise
  // needs the 99 replaced by 0.
  out.kind = BodyKind::length;
  out.length = 99;
  ASSERT_EQ(frame(text, out), c.result);
  // After a refusal nothing is claimed about the contents of out.
  if (c.result != 0) return;
  EXPECT_EQ(out.kind, c.kind);
  EXPECT_EQ(out.length, c.length);
  EXPECT_EQ(out.upgrade, c.upgrade);
}

const BodyKind kNone = BodyKind::none;
const BodyKind kLength = BodyKind::length;
const BodyKind kChunked = BodyKind::chunked;

// Rows are numbered by position, as no name generator is given, so inserting one renumbers those
// after it; the label is what identifies a row. The length limit is 9223372036854775807, the
// largest signed 64-bit value, and one more is refused. 18446744073709551617 is 2^64 + 1, which
// would wrap to a plausible 1 in unchecked 64-bit arithmetic. For codings, chunked must come
// exactly once and last, counted across all Transfer-Encoding lines together.
INSTANTIATE_TEST_SUITE_P(
    Heads, FrameHeadTest,
    ::testing::Values(
        FramingCase{"plain", "", 0, kNone, 0},
        FramingCase{"other headers", "Accept: */*\r\nX-Content-Length: 5\r\nContent-Lengths: 5\r\n", 0, kNone, 0},
        FramingCase{"cl", "Content-Length: 5\r\n", 0, kLength, 5},
        FramingCase{"cl zero", "Content-Length: 0\r\n", 0, kLength, 0},
        FramingCase{"cl blanks", "Content-Length:\t 17 \t\r\n", 0, kLength, 17},
        // Backends read these differently (first digits, octal, refusal).
        FramingCase{"cl leading zeros", "Content-Length: 007\r\n", -1, kNone, 0},
        FramingCase{"cl many leading zeros", "Content-Length: 000000000000000000005\r\n", -1, kNone, 0},
        FramingCase{"cl two zeros", "Content-Length: 00\r\n", -1, kNone, 0},
        FramingCase{"cl lower case", "content-length: 5\r\n", 0, kLength, 5},
        FramingCase{"cl upper case", "CONTENT-LENGTH: 5\r\n", 0, kLength, 5},
        FramingCase{"cl list identical", "Content-Length: 5, 5\r\n", -1, kNone, 0},
        FramingCase{"cl list without blanks", "Content-Length: 5,5,5\r\n", -1, kNone, 0},
        FramingCase{"cl list differing", "Content-Length: 5, 6\r\n", -1, kNone, 0},
        FramingCase{"cl list empty element", "Content-Length: 5,\r\n", -1, kNone, 0},
        FramingCase{"cl lines identical", "Content-Length: 5\r\ncontent-length: 5\r\n", -1, kNone, 0},
        FramingCase{"cl lines differing", "Content-Length: 5\r\nContent-Length: 50\r\n", -1, kNone, 0},
        FramingCase{"cl plus", "Content-Length: +5\r\n", -1, kNone, 0},
        FramingCase{"cl minus", "Content-Length: -5\r\n", -1, kNone, 0},
        FramingCase{"cl hex", "Content-Length: 0x10\r\n", -1, kNone, 0},
        FramingCase{"cl inner blank", "Content-Length: 1 0\r\n", -1, kNone, 0},
        FramingCase{"cl empty", "Content-Length:\r\n", -1, kNone, 0},
        FramingCase{"cl vertical tab", "Content-Length: \v5\r\n", -1, kNone, 0},
        FramingCase{"cl largest", "Content-Length: 9223372036854775807\r\n", 0, kLength, 9223372036854775807ull},
        FramingCase{"cl overflow", "Content-Length: 9223372036854775808\r\n", -1, kNone, 0},
        FramingCase{"cl overflow 64 bits", "Content-Length: 18446744073709551617\r\n", -1, kNone, 0},
        FramingCase{"te chunked", "Transfer-Encoding: chunked\r\n", 0, kChunked, 0},
        FramingCase{"te case", "tRaNsFeR-eNcOdInG: ChUnKeD\r\n", 0, kChunked, 0},
        FramingCase{"te gzip chunked", "Transfer-Encoding: gzip, chunked\r\n", 0, kChunked, 0},
        FramingCase{"te chunked gzip", "Transfer-Encoding: chunked, gzip\r\n", -1, kNone, 0},
        FramingCase{"te identity", "Transfer-Encoding: identity\r\n", -1, kNone, 0},
        FramingCase{"te chunked twice", "Transfer-Encoding: chunked, chunked\r\n", -1, kNone, 0},
        FramingCase{"te two lines", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", 0, kChunked, 0},
        FramingCase{"te two lines reversed", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", -1, kNone, 0},
        FramingCase{"te chunked on two lines", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", -1,
                    kNone, 0},
        FramingCase{"te empty", "Transfer-Encoding:\r\n", -1, kNone, 0},
        FramingCase{"te trailing comma", "Transfer-Encoding: chunked,\r\n", -1, kNone, 0},
        FramingCase{"te quoted", "Transfer-Encoding: \"chunked\"\r\n", -1, kNone, 0},
        FramingCase{"te chunked with parameter", "Transfer-Encoding: chunked;q=1\r\n", -1, kNone, 0},
        FramingCase{"te vertical tab", "Transfer-Encoding: \vchunked\r\n", -1, kNone, 0},
        FramingCase{"te and cl", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", -1, kNone, 0},
        FramingCase{"cl and te", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", -1, kNone, 0},
        FramingCase{"cl and te identity", "Content-Length: 5\r\nTransfer-Encoding: identity\r\n", -1, kNone, 0},
        FramingCase{"blank before colon", "Transfer-Encoding : chunked\r\n", -1, kNone, 0},
        FramingCase{"tab before colon", "Content-Length\t: 5\r\n", -1, kNone, 0},
        FramingCase{"blank before colon, other header", "Accept : */*\r\n", -1, kNone, 0},
        FramingCase{"folded line", "X: a\r\n Transfer-Encoding: chunked\r\n", -1, kNone, 0},
        FramingCase{"every token character in a name", "X-!#$%&'*+.^_`|~09az: \"(;@)\" \xc3\xa9\r\n", 0, kNone, 0},
        FramingCase{"empty name", ": 5\r\n", -1, kNone, 0},
        FramingCase{"control byte in a name", "Content\x01Length: 5\r\n", -1, kNone, 0},
        FramingCase{"separator in a name", "Content-Length(x): 5\r\n", -1, kNone, 0},
        FramingCase{"quote in a name", "X\"Y: 1\r\n", -1, kNone, 0},
        FramingCase{"byte above ascii in a name", "Transfer-Encoding\xc2\xa0: chunked\r\n", -1, kNone, 0},
        FramingCase{"del in a name", "X\x7f: 1\r\n", -1, kNone, 0},
        FramingCase{"bare cr in value", "X: a\rb\r\n", -1, kNone, 0},
        FramingCase{"bare cr before lf", "Content-Length: 5\r\r\n", -1, kNone, 0},
        FramingCase{"nul in value", "X: a\0b\r\n"s, -1, kNone, 0},
        // Beside CR LF lines, a bare LF is where peers disagree on the lines.
        FramingCase{"bare lf line among crlf lines", "Content-Length: 3\n", -1, kNone, 0},
        FramingCase{"bare lf inside a value", "X: a\nContent-Length: 3\r\n", -1, kNone, 0},
        // A backend that skips the malformed line would read both codings.
        FramingCase{"line without a colon", "Content-Length: 4\r\nGarbage\r\nTransfer-Encoding: chunked\r\n", -1, kNone,
                    0},
        // Upgrades: only a whole WebSocket handshake may switch.
        FramingCase{"websocket handshake",
                    "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n", 0,
                    kNone, 0, UpgradeKind::websocket},
        FramingCase{"websocket, other case and options",
                    "connection: keep-alive, UPGRADE\r\nupgrade: WebSocket\r\nsec-websocket-key: k\r\n", 0, kNone, 0,
                    UpgradeKind::websocket},
        FramingCase{"websocket without the connection option", "Upgrade: websocket\r\nSec-WebSocket-Key: k\r\n", 0,
                    kNone, 0, UpgradeKind::other},
        FramingCase{"websocket without a key", "Connection: upgrade\r\nUpgrade: websocket\r\n", 0, kNone, 0,
                    UpgradeKind::other},
        FramingCase{"websocket with an empty key",
                    "Connection: upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key:\r\n", 0, kNone, 0,
                    UpgradeKind::other},
        FramingCase{"h2c",
                    "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\nHTTP2-Settings: AAMAAABkAAQAAP__\r\n", 0,
                    kNone, 0, UpgradeKind::other},
        FramingCase{"websocket among others",
                    "Connection: upgrade\r\nUpgrade: h2c, websocket\r\nSec-WebSocket-Key: k\r\n", 0, kNone, 0,
                    UpgradeKind::other},
        FramingCase{"websocket on two lines",
                    "Connection: upgrade\r\nUpgrade: websocket\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\n", 0,
                    kNone, 0, UpgradeKind::other},
        FramingCase{"websocket with a version",
                    "Connection: upgrade\r\nUpgrade: websocket/13\r\nSec-WebSocket-Key: k\r\n", 0, kNone, 0,
                    UpgradeKind::other},
        FramingCase{"empty upgrade", "Upgrade:\r\n", 0, kNone, 0, UpgradeKind::other},
        FramingCase{"connection option alone", "Connection: upgrade\r\n", 0, kNone, 0, UpgradeKind::none},
        FramingCase{"names that only begin alike",
                    "Upgrade-Insecure-Requests: 1\r\nConnections: upgrade\r\nX-Upgrade: h2c\r\n", 0, kNone, 0,
                    UpgradeKind::none}));

// Line ends must be uniform: a head made wholly of bare LF is accepted, while mixing LF and CR LF
// is refused whichever comes first. The accepted heads have no Host line, so framing does not
// depend on one.
TEST(FrameHead, RefusesFlawsInTheRequestLine) {
  Framing out;
  EXPECT_EQ(frame("GET /a\rb HTTP/1.1\r\nHost: a\r\n\r\n", out), -1);
  // The s suffix takes the length from the literal. Without it the string would stop at the NUL,
  // leaving "GET /a", and frame would report an incomplete head.
  EXPECT_EQ(frame("GET /a\0 HTTP/1.1\r\nHost: a\r\n\r\n"s, out), -1);
  EXPECT_EQ(frame("GET / HTTP/1.1\n\n", out), 0);
  EXPECT_EQ(frame("POST / HTTP/1.1\nContent-Length: 3\n\n", out), 0);
  EXPECT_EQ(frame("GET / HTTP/1.1\nHost: a\r\n\r\n", out), -1);
  EXPECT_EQ(frame("GET / HTTP/1.1\r\nHost: a\n\n", out), -1);
}

// The parser keeps 63 header lines; framing must see them all.
TEST(FrameHead, ReadsHeaderLinesBeyondTheStoredOnes) {
  std::string head = "POST / HTTP/1.1\r\n";
  // Adds X-1 to X-69, so a line appended afterwards is the 70th, well past the 63 that are stored.
  for (int i = 1; i < 70; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
  Framing out;
  ASSERT_EQ(frame(head + "Transfer-Encoding: chunked\r\n\r\n", out), 0);
  EXPECT_EQ(out.kind, BodyKind::chunked);
  // The request line is 17 bytes long, so substr(17) keeps just the X- lines. Content-Length then
  // comes first and Transfer-Encoding 71st: the conflict is found only if stored and unstored
  // lines are judged together.
  EXPECT_EQ(
      frame("POST / HTTP/1.1\r\nContent-Length: 5\r\n" + head.substr(17) + "Transfer-Encoding: chunked\r\n\r\n", out),
      -1);
  // Here both conflicting lines lie beyond the stored ones.
  EXPECT_EQ(frame(head + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", out), -1);
  // If the late Upgrade line were missed, the result would be none instead of other.
  ASSERT_EQ(frame(head + "Upgrade: h2c\r\n\r\n", out), 0);
  EXPECT_EQ(out.upgrade, UpgradeKind::other);
}

// A trailer line is a field line with a token for its name, as in a head.
TEST(TrailerSection, FieldLinesWithTokenNamesOnly) {
  struct Case {
    const char* section;
    int result;
  };
  // The section must end with its empty line and with nothing after it: "X: 1" without that line
  // is refused, and so is the same section followed by "more". A lone CR LF is a valid section
  // without fields. An empty value is accepted, an empty name is not.
  const Case cases[] = {
      {"\r\n", 0},
      {"X-Sum: 1\r\n\r\n", 0},
      {"X-Sum:1\r\nAuthorization: Basic eA==\r\n\r\n", 0},
      {"X:\r\n\r\n", 0},
      {": 1\r\n\r\n", -1},
      {"X-Sum : 1\r\n\r\n", -1},
      {"X-Sum\t: 1\r\n\r\n", -1},
      {" X-Sum: 1\r\n\r\n", -1},
      {"X: 1\r\n folded\r\n\r\n", -1},
      {"X(1): 1\r\n\r\n", -1},
      {"X\xc3\xa9: 1\r\n\r\n", -1},
      {"no colon\r\n\r\n", -1},
      {"X: 1\r\n", -1},
      {"X: 1\r\n\r\nmore", -1},
      // The framing is the head's: in a trailer section these are fields
      // like any other.
      {"Content-Length: none\r\nTransfer-Encoding: gzip, chunked, gzip\r\n\r\n", 0},
  };
  for (const Case& c : cases) {
    HeaderLines lines;
    // Lengths come from strlen, so a row cannot contain a NUL. EXPECT lets the remaining rows run,
    // and the printed section tells which one failed.
    EXPECT_EQ(read_trailer_section(c.section, std::strlen(c.section), lines), c.result) << c.section;
  }
}

// A trailer section's limited headers are measured as a head's are: the
// longest of each, and every Authorization line counted.
TEST(TrailerSection, KeepsTheLongestOfEachLimitedHeader) {
  const std::string section =
      "Cookie: a=1\r\nCookie:  much=longer \r\nAuthorization: x\r\nauthorization: yy\r\nUser-Agent:\r\n\r\n";
  auto bytes = std::make_unique<char[]>(section.size());
  section.copy(bytes.get(), section.size());
  HeaderLines lines;
  // A leftover value shows that the call clears headers the section does not contain.
  lines.referer = "stale";
  ASSERT_EQ(read_trailer_section(bytes.get(), section.size(), lines), 0);
  // Blanks before the value are dropped, but the one after it is kept and counts towards the
  // length: 12 characters here, against 3 for "a=1".
  EXPECT_EQ(lines.cookie, "much=longer ");
  EXPECT_EQ(lines.authorization, "yy");
  EXPECT_EQ(lines.authorization_lines, 2);
  // A header that is present but empty has a non-null data pointer, while an absent one, like
  // referer below, has a null one. Both have size 0, so only the pointer tells them apart.
  EXPECT_NE(lines.user_agent.data(), nullptr);
  EXPECT_EQ(lines.user_agent, "");
  EXPECT_EQ(lines.referer.data(), nullptr);
  // The value lies inside the caller's buffer and is not a copy, so the buffer must outlive any
  // use of lines.
  EXPECT_GE(lines.cookie.data(), bytes.get());
  EXPECT_LE(lines.cookie.data() + lines.cookie.size(), bytes.get() + section.size());
}

}  // namespace
}  // namespace bastivo
