/*
 * Checks the code that decides where messages end on a connection. Request heads pass through
 * parse_head, which finds the end of the head, and then frame_head, which refuses the head or
 * fills a Framing with the kind of body, its length and the upgrade asked for. Chunked bodies go
 * to chunk_scan, trailer sections to check_trailer_section. An AnswerScanner must be told of the
 * requests with answer_expect before answer_scan reads the backend's bytes. Both scanners keep
 * their state between calls, so the tests cut the same bytes at many points and expect one
 * verdict.
 */
#include "engine/framing.h"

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
  ParsedHead head;
  // Here parse_head only has to find where the head ends. Heads with flaws, such as a CR inside
  // the target, must get past it, or the case would never reach frame_head.
  const int n = parse_head(text.data(), text.size(), head, nullptr, nullptr);
  // The cases expect 0 or -1, so a text whose head never ends fails by the -2 as well as by this
  // message.
  if (n < 0) {
    ADD_FAILURE() << "incomplete head";
    return -2;
  }
  // No spare byte in this block: std::string keeps a NUL after its text, and a read past the head
  // would land there unnoticed. With exactly n bytes on the heap, a memory checker can report it.
  auto bytes = std::make_unique<char[]>(static_cast<std::size_t>(n));
  text.copy(bytes.get(), static_cast<std::size_t>(n));
  return frame_head(bytes.get(), static_cast<std::size_t>(n), out);
}

// One head and what frame_head must make of it. The kind, length and upgrade are compared only
// when result is 0; in the refused rows they are fillers.
struct FramingCase {
  const char* label;
  std::string fields;  // header lines after "Host: a", each ended by CR LF
  int result;
  // An empty body and no body are kept apart: without a Content-Length the kind is none, while
  // Content-Length: 0 gives the kind length with a length of 0.
  BodyKind kind;
  // Stays 0 for the kinds none and chunked. The largest value is 2^63 - 1, so it also fits a
  // signed 64-bit integer: 9223372036854775807 passes and one more is refused. The row with
  // 18446744073709551617 is 2^64 + 1, which unchecked 64-bit arithmetic would wrap to 1.
  uint64_t length;
  // A websocket verdict needs three things: upgrade among the Connection options, a single Upgrade
  // line that says just websocket, and a key that is not empty (k is enough). An Upgrade header
  // that falls short of this, even an empty one, gives other, which is no refusal: the result is
  // still 0. The field stands last with a default so that rows without an upgrade can leave it
  // out.
  UpgradeKind upgrade = UpgradeKind::none;
};

// Lets GoogleTest show the label of a failing case instead of the bytes of the struct.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.label; }

class FrameHeadTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(FrameHeadTest, Verdict) {
  const FramingCase& c = GetParam();
  // The fields stand between CR LF lines, so a row that ends its own line with a bare LF makes a
  // head of mixed line ends.
  const std::string text = "POST /f HTTP/1.1\r\nHost: a\r\n" + c.fields + "\r\n";
  Framing out;
  // Starts from wrong values: the head without body headers must come out as none and 0, so a
  // frame_head that leaves out untouched fails the case.
  out.kind = BodyKind::length;
  out.length = 99;
  ASSERT_EQ(frame(text, out), c.result);
  // What a refused head leaves in out is not checked, so nothing here fixes it.
  if (c.result != 0) return;
  EXPECT_EQ(out.kind, c.kind);
  EXPECT_EQ(out.length, c.length);
  EXPECT_EQ(out.upgrade, c.upgrade);
}

const BodyKind kNone = BodyKind::none;
const BodyKind kLength = BodyKind::length;
const BodyKind kChunked = BodyKind::chunked;

// A Content-Length is one line of plain digits: 0 passes, but 00, 007, a sign, a list or a second
// line is refused, even when the values agree. Transfer-Encoding lines are read as one list in
// order, in which chunked must come last and only once: gzip, then chunked passes, the reverse
// does not. Both headers in one head are refused in either order. A blank before a colon is
// refused for any header, not just for these two, as the Accept row shows.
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
        FramingCase{"te two lines reversed", "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", -1,
                    kNone, 0},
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
        FramingCase{"every token character in a name", "X-!#$%&'*+.^_`|~09az: \"(;@)\" \xc3\xa9\r\n", 0, kNone,
                    0},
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
        FramingCase{"line without a colon", "Content-Length: 4\r\nGarbage\r\nTransfer-Encoding: chunked\r\n", -1,
                    kNone, 0},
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
        FramingCase{"websocket with an empty key", "Connection: upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key:\r\n",
                    0, kNone, 0, UpgradeKind::other},
        FramingCase{"h2c", "Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\nHTTP2-Settings: AAMAAABkAAQAAP__\r\n",
                    0, kNone, 0, UpgradeKind::other},
        FramingCase{"websocket among others", "Connection: upgrade\r\nUpgrade: h2c, websocket\r\nSec-WebSocket-Key: k\r\n",
                    0, kNone, 0, UpgradeKind::other},
        FramingCase{"websocket on two lines",
                    "Connection: upgrade\r\nUpgrade: websocket\r\nUpgrade: websocket\r\nSec-WebSocket-Key: k\r\n", 0,
                    kNone, 0, UpgradeKind::other},
        FramingCase{"websocket with a version", "Connection: upgrade\r\nUpgrade: websocket/13\r\nSec-WebSocket-Key: k\r\n",
                    0, kNone, 0, UpgradeKind::other},
        FramingCase{"empty upgrade", "Upgrade:\r\n", 0, kNone, 0, UpgradeKind::other},
        FramingCase{"connection option alone", "Connection: upgrade\r\n", 0, kNone, 0, UpgradeKind::none},
        FramingCase{"names that only begin alike",
                    "Upgrade-Insecure-Requests: 1\r\nConnections: upgrade\r\nX-Upgrade: h2c\r\n", 0, kNone, 0,
                    UpgradeKind::none}));

TEST(FrameHead, RefusesFlawsInTheRequestLine) {
  Framing out;
  EXPECT_EQ(frame("GET /a\rb HTTP/1.1\r\nHost: a\r\n\r\n", out), -1);
  // Without the s suffix the literal would end at the NUL, and the text would be an incomplete
  // head instead of a flawed one.
  EXPECT_EQ(frame("GET /a\0 HTTP/1.1\r\nHost: a\r\n\r\n"s, out), -1);
  // Line ends may not be mixed, but a head with bare LF throughout passes. The last two heads
  // below mix them, once with the LF line first and once with the CR LF line first.
  EXPECT_EQ(frame("GET / HTTP/1.1\n\n", out), 0);
  EXPECT_EQ(frame("POST / HTTP/1.1\nContent-Length: 3\n\n", out), 0);
  EXPECT_EQ(frame("GET / HTTP/1.1\nHost: a\r\n\r\n", out), -1);
  EXPECT_EQ(frame("GET / HTTP/1.1\r\nHost: a\n\n", out), -1);
}

// The parser keeps 63 header lines; framing must see them all.
TEST(FrameHead, ReadsHeaderLinesBeyondTheStoredOnes) {
  std::string head = "POST / HTTP/1.1\r\n";
  for (int i = 1; i < 70; ++i) head += "X-" + std::to_string(i) + ": v\r\n";
  Framing out;
  ASSERT_EQ(frame(head + "Transfer-Encoding: chunked\r\n\r\n", out), 0);
  EXPECT_EQ(out.kind, BodyKind::chunked);
  EXPECT_EQ(frame("POST / HTTP/1.1\r\nContent-Length: 5\r\n" + head.substr(17) + "Transfer-Encoding: chunked\r\n\r\n",
                  out),
            -1);
  // Here both conflicting lines, 70 and 71, lie beyond the stored ones.
  EXPECT_EQ(frame(head + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", out), -1);
  ASSERT_EQ(frame(head + "Upgrade: h2c\r\n\r\n", out), 0);
  EXPECT_EQ(out.upgrade, UpgradeKind::other);
}

// Splits body at every pair of points (all at once, in two pieces, in three
// pieces, byte by byte) and checks that the scanner gives one answer.
constexpr long kIncomplete = -2;

// One scanner lives through all the pieces, while the memory of each piece is freed before the
// next is read. Whatever chunk_scan needs later must therefore be kept in the scanner as a value,
// not as a pointer into the input.
long scan_pieces(const std::string& body, const std::vector<std::size_t>& cuts) {
  ChunkScanner scanner;
  long total = 0;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(body.size());
  for (std::size_t to : ends) {
    // Each piece in a block of its own size, so that reading past it shows.
    auto piece = std::make_unique<char[]>(to - from + 1);
    body.copy(piece.get(), to - from, from);
    // The opposite of what an unfinished piece must report, so a call that forgets to write done
    // ends the loop with a short total.
    bool done = true;
    const long n = chunk_scan(scanner, piece.get(), to - from, done);
    if (n < 0) return -1;
    total += n;
    if (done) return total;
    // While the body is open, a piece must be used up whole. Stopping early is right only together
    // with done, which has returned above.
    if (n != static_cast<long>(to - from)) {
      ADD_FAILURE() << "consumed " << n << " of " << to - from << " without ending";
      return -3;
    }
    from = to;
  }
  return kIncomplete;
}

struct ChunkCase {
  const char* label;
  std::string body;
  long result;  // bytes of the body, -1 for malformed, kIncomplete
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.label; }

class ChunkScanTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkScanTest, SameResultForEverySplit) {
  const ChunkCase& c = GetParam();
  const std::size_t n = c.body.size();
  // The uncut body goes first: a failure here points to the grammar, a failure further down to
  // state lost between two pieces.
  ASSERT_EQ(scan_pieces(c.body, {}), c.result) << "all at once";
  std::vector<std::size_t> bytes;
  for (std::size_t i = 1; i < n; ++i) bytes.push_back(i);
  ASSERT_EQ(scan_pieces(c.body, bytes), c.result) << "byte by byte";
  for (std::size_t i = 0; i <= n; ++i) {
    ASSERT_EQ(scan_pieces(c.body, {i}), c.result) << "cut at " << i;
    // Two cuts are tried only up to 48 bytes, as their number grows with the square: the 41-byte
    // case with several chunks already makes 42 * 43 / 2 = 903 pairs. Where j equals i, the middle
    // piece is empty.
    for (std::size_t j = i; j <= n && n <= 48; ++j) {
      ASSERT_EQ(scan_pieces(c.body, {i, j}), c.result) << "cut at " << i << " and " << j;
    }
  }
}

// Follows a finished body in some cases; its bytes must stay unread and uncounted.
const std::string kNext = "GET /next HTTP/1.1\r\n\r\n";

// A result counts the framing too: the trailers case is 3 + 10 + 6 + 2 = 21 bytes without any
// data. Data is measured and not searched for line ends, so the four bytes CR LF CR LF are a valid
// chunk of size 4. The same counting exposes a wrong size: in the case with too little data, the 5
// bytes are hel and CR LF, and the 0 after them stands where a CR must be.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ChunkScanTest,
    ::testing::Values(
        ChunkCase{"one chunk", "5\r\nhello\r\n0\r\n\r\n", 15},
        ChunkCase{"next request follows", "5\r\nhello\r\n0\r\n\r\n" + kNext, 15},
        ChunkCase{"last chunk only", "0\r\n\r\n" + kNext, 5},
        ChunkCase{"several chunks", "3\r\nabc\r\n1\r\n\n\r\n10\r\n0123456789abcdef\r\n0\r\n\r\n", 41},
        ChunkCase{"hex digits", "a\r\n0123456789\r\nB\r\n0123456789a\r\n0\r\n\r\n", 36},
        ChunkCase{"leading zeros", "0000000000000000005\r\nhello\r\n0\r\n\r\n", 33},
        ChunkCase{"extensions", "5;name=\"v a\";x\r\nhello\r\n0;last\t=1\r\n\r\n", 36},
        ChunkCase{"blank before extension", "5 \t;e\r\nhello\r\n0\r\n\r\n", 19},
        ChunkCase{"high bytes in extension", "5;\xe4\xb8\xad\r\nhello\r\n0\r\n\r\n", 19},
        ChunkCase{"trailers", "0\r\nX-Sum: 1\r\nY:\t2\r\n\r\n" + kNext, 21},
        ChunkCase{"data with line ends", "4\r\n\r\n\r\n\r\n0\r\n\r\n", 14},
        ChunkCase{"empty", "", kIncomplete},
        ChunkCase{"unfinished data", "5\r\nhel", kIncomplete},
        ChunkCase{"no empty line yet", "0\r\nX: 1\r\n", kIncomplete},
        ChunkCase{"fifteen digits", "fffffffffffffff\r\nabc", kIncomplete},
        ChunkCase{"sixteen digits", "1000000000000000\r\n", -1},
        ChunkCase{"empty size line", "\r\n", -1},
        ChunkCase{"not hex", "g\r\n", -1},
        ChunkCase{"sign", "+5\r\nhello\r\n0\r\n\r\n", -1},
        ChunkCase{"hex prefix", "0x5\r\nhello\r\n0\r\n\r\n", -1},
        ChunkCase{"leading blank", " 5\r\nhello\r\n0\r\n\r\n", -1},
        ChunkCase{"trailing blank", "5 \r\nhello\r\n0\r\n\r\n", -1},
        ChunkCase{"bare cr in size line", "5\rhello\r\n0\r\n\r\n", -1},
        ChunkCase{"control in extension", "5;a\x01\r\nhello\r\n0\r\n\r\n", -1},
        ChunkCase{"del in extension", "5;a\x7f\r\nhello\r\n0\r\n\r\n", -1},
        ChunkCase{"data too long", "5\r\nhelloX\r\n0\r\n\r\n", -1},
        ChunkCase{"bare cr after data", "5\r\nhello\rX0\r\n\r\n", -1},
        ChunkCase{"data too short", "5\r\nhel\r\n0\r\n\r\n", -1},
        ChunkCase{"bare cr in trailer", "0\r\nX: a\rb\r\n\r\n", -1},
        ChunkCase{"nul in trailer", "0\r\nX: \0\r\n\r\n"s, -1},
        ChunkCase{"bare cr at the end", "0\r\n\rX", -1},
        // A bare LF ends no line of the framing: servers that read it as part
        // of an extension take a different chunk size.
        ChunkCase{"bare line feeds", "5\nhello\n0\n\n" + kNext, -1},
        ChunkCase{"bare lf after the size", "5\nhello\r\n0\r\n\r\n", -1},
        ChunkCase{"bare lf in an extension", "2;\nxx\r\n0\r\n\r\n", -1},
        ChunkCase{"bare lf after data", "5\r\nhello\n0\r\n\r\n", -1},
        ChunkCase{"bare lf after a trailer", "0\r\nX: 1\n\r\n", -1},
        ChunkCase{"bare lf at the end", "0\r\n\n", -1}));

TEST(ChunkScan, StaysDoneOrFailed) {
  ChunkScanner done_scanner;
  bool done = false;
  // The 8 bytes hold a body of 5 and the start of the next request. The return value tells the
  // caller where that request begins.
  ASSERT_EQ(chunk_scan(done_scanner, "0\r\n\r\nGET", 8, done), 5);
  EXPECT_TRUE(done);
  done = false;
  // A finished scanner takes nothing more, so a new body needs a new scanner.
  EXPECT_EQ(chunk_scan(done_scanner, "GET", 3, done), 0);
  EXPECT_TRUE(done);

  ChunkScanner bad;
  EXPECT_EQ(chunk_scan(bad, "x", 1, done), -1);
  // This would be a whole body for a fresh scanner; after a failure it is refused, because the
  // place in the stream is lost.
  EXPECT_EQ(chunk_scan(bad, "0\r\n\r\n", 5, done), -1);
}

// A scanner told to pause stops where the trailer section begins, whatever
// the split, and then reads the section to its end.
TEST(ChunkScan, PausesWhereTheTrailerSectionBegins) {
  const std::string body = "5\r\nhello\r\n0;e\r\nX-Sum: 1\r\n\r\n" + kNext;
  const long trailers_at = 15;  // after "0;e\r\n"
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    SCOPED_TRACE(cut);
    ChunkScanner scanner;
    // Off in a new scanner, as plain shows at the end of this test.
    scanner.pause_at_trailers = true;
    bool done = false;
    long at = 0;
    // Pieces of cut bytes (all at once for 0) until the pause.
    while (!chunk_trailers_begun(scanner)) {
      // Measured from at, since the call that reaches the pause may take less than it is offered:
      // with a cut of 10, the second call gets 10 bytes and takes 5.
      const std::size_t left = body.size() - static_cast<std::size_t>(at);
      const long n = chunk_scan(scanner, body.data() + at, cut == 0 ? left : std::min(cut, left), done);
      ASSERT_GE(n, 0);
      ASSERT_FALSE(done);
      at += n;
      ASSERT_LE(at, trailers_at);
    }
    EXPECT_EQ(at, trailers_at);
    // The same scanner goes on after its pause without being reset, and takes the 12 bytes of the
    // section up to 27.
    const long n = chunk_scan(scanner, body.data() + at, body.size() - static_cast<std::size_t>(at), done);
    EXPECT_TRUE(done);
    EXPECT_EQ(at + n, trailers_at + 12);
  }
  ChunkScanner plain;
  bool done = false;
  EXPECT_FALSE(chunk_trailers_begun(plain));
  // Without the flag, one call reads through position 15 to the end of the body.
  EXPECT_EQ(chunk_scan(plain, body.data(), body.size(), done), trailers_at + 12);
  EXPECT_TRUE(done);
}

// A trailer line is a field line with a token for its name, as in a head.
TEST(TrailerSection, FieldLinesWithTokenNamesOnly) {
  // The section runs from after the last chunk's size line up to and including its empty line. The
  // result is 0 for well-formed and -1 for refused.
  struct Case {
    const char* section;
    int result;
  };
  // The length given must be exactly that of the section: a missing empty line is refused, and so
  // are bytes after it. An empty section is just CR LF. Only the form is judged, not which fields
  // may be sent as trailers, so Authorization passes here.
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
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_trailer_section(c.section, std::strlen(c.section)), c.result) << c.section;
  }
}

// A large chunk is skipped, not scanned: its bytes may be anything.
TEST(ChunkScan, DataMayHoldAnyBytes) {
  std::string data(70000, '\0');
  // The values repeat every 256 bytes and include CR, LF and NUL, so a scanner that looked for
  // line ends inside the data would go wrong.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  // The size line is hexadecimal: 0x11170 = 65536 + 4096 + 256 + 112 = 70000.
  const std::string body = "11170\r\n" + data + "\r\n0\r\n\r\n";
  ChunkScanner scanner;
  bool done = false;
  long total = 0;
  // The chunk spans all five pieces, so the first four calls each end inside its data. The total
  // of 70014 is reached only if no call drops a byte.
  for (std::size_t at = 0; at < body.size() && !done; at += 16384) {
    const std::size_t n = std::min<std::size_t>(16384, body.size() - at);
    const long got = chunk_scan(scanner, body.data() + at, n, done);
    ASSERT_GE(got, 0);
    total += got;
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(total, static_cast<long>(body.size()));
}


// Answers a backend sends on one connection, the requests they answer (a
// HEAD request's answer has no body), and whether the last has visibly
// ended. Every split of the bytes must give the same verdict.
struct AnswerCase {
  const char* name;
  // True for a HEAD request. The scanner cannot tell this from the answer, whose Content-Length
  // may announce a body that never comes.
  std::vector<bool> head_requests;  // one per request the backend was given
  std::string bytes;
  // True only when each request has its whole answer and no byte is left over. Answers whose end
  // cannot be seen or trusted to the framing count as not complete.
  bool complete;
};

TEST(AnswerScan, SameVerdictForEverySplit) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  // An answer without a length or a chunked coding ends only when the connection closes, so it is
  // never complete here; a coding other than chunked has the same effect, even beside a
  // Content-Length. In the HEAD case the 9 announced bytes are not awaited, and the next bytes
  // start the second answer. Interim answers such as 100 and 103 use up no request. A
  // Content-Length value behind 60 blanks is given up on, while a header of 200 bytes that does
  // not matter for framing is passed over.
  const AnswerCase cases[] = {
      {"length", {false}, ok, true},
      {"two pipelined", {false, false}, ok + ok, true},
      {"second not begun", {false, false}, ok, false},
      {"byte of an unasked answer", {false}, ok + "H", false},
      {"length short", {false}, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nabc", false},
      {"head unfinished", {false}, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", false},
      {"nothing", {false}, "", false},
      {"close-delimited", {false}, "HTTP/1.1 200 OK\r\n\r\nabc", false},
      {"chunked", {false}, "HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true},
      {"chunked short", {false}, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", false},
      {"coding not chunked", {false}, "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", false},
      {"malformed chunks", {false}, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false},
      {"HEAD", {true, false}, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n" + ok, true},
      {"204 and 304", {false, false}, "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 304 Not Modified\r\nContent-Length: 7\r\n\r\n", true},
      {"interim", {false}, "HTTP/1.1 100 Continue\r\n\r\n" + ok, true},
      {"interim only", {false}, "HTTP/1.1 103 Early Hints\r\n\r\n", false},
      {"switching protocols", {false}, "HTTP/1.1 101 Switching Protocols\r\n\r\n", false},
      {"no status line", {false}, "hello\r\n\r\n", false},
      {"differing lengths", {false}, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 0\r\n\r\nabc", false},
      {"length too long to hold", {false},
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::string(60, ' ') + "3\r\n\r\nabc", false},
      {"long other header", {false}, "HTTP/1.1 200 OK\r\nX-Long: " + std::string(200, 'v') + "\r\nContent-Length: 3\r\n\r\nabc", true},
      {"bare line feeds", {false}, "HTTP/1.1 200 OK\nContent-Length: 3\n\nabc", true},
  };
  for (const AnswerCase& test : cases) {
    // The split runs from 0 to the full size, so one of the two calls may get no bytes, and each
    // head is also cut inside names, numbers and line ends.
    for (std::size_t split = 0; split <= test.bytes.size(); ++split) {
      SCOPED_TRACE(std::string(test.name) + " split at " + std::to_string(split));
      AnswerScanner scanner;
      // The requests are announced before any byte is scanned: the scanner needs to know which
      // answers have no body and how many to expect.
      for (bool head : test.head_requests) answer_expect(scanner, head);
      answer_scan(scanner, test.bytes.data(), split);
      answer_scan(scanner, test.bytes.data() + split, test.bytes.size() - split);
      EXPECT_EQ(answers_complete(scanner), test.complete);
    }
  }
}

// A 101 ends HTTP on the connection only as the answer to the upgrade
// request, which is the last the backend was given; what follows it is
// never read as an answer. Every split gives the same verdict.
TEST(AnswerScan, SwitchesOnlyAtA101ToTheUpgradeRequest) {
  const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc";
  const std::string switched =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n";
  // Frames that would read as an answer head if they were scanned.
  const std::string frames = "\x81\x05hello" + ok;
  // The two verdicts are separate. After a switch the answers are not complete, since the
  // connection no longer carries HTTP; without one, completeness follows the usual rules.
  struct Case {
    const char* name;
    int requests;   // given to the backend, the last of them asking to switch when upgrade is set
    bool upgrade;
    std::string bytes;
    bool switched;
    bool complete;
  };
  // With two requests of which the second asks to switch, a 101 counts only after the first has
  // had its answer; as the first answer it does not switch. A 403 to the handshake is an ordinary
  // answer, so the three bytes of its body complete it. Bytes after a refused handshake are a
  // surplus answer and leave the scan incomplete. Cutting the last 2 bytes from switched removes
  // the empty line, so that head never ends.
  const Case cases[] = {
      {"101 to the handshake", 1, true, switched + frames, true, false},
      {"interim answer first", 1, true, "HTTP/1.1 100 Continue\r\n\r\n" + switched, true, false},
      {"after an earlier answer", 2, true, ok + switched + frames, true, false},
      {"refused handshake", 1, true, "HTTP/1.1 403 Forbidden\r\nContent-Length: 3\r\n\r\nno!", false, true},
      {"refused handshake, then more", 1, true, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n" + ok,
       false, false},
      {"101 nobody asked for", 1, false, switched + frames, false, false},
      {"101 to an earlier request", 2, true, switched + ok, false, false},
      {"head of the 101 unfinished", 1, true, switched.substr(0, switched.size() - 2), false, false},
  };
  for (const Case& test : cases) {
    for (std::size_t split = 0; split <= test.bytes.size(); ++split) {
      SCOPED_TRACE(std::string(test.name) + " split at " + std::to_string(split));
      AnswerScanner scanner;
      // Only the last request carries the upgrade: with two requests the flags are false, then
      // true.
      for (int i = 0; i < test.requests; ++i) answer_expect(scanner, false, test.upgrade && i + 1 == test.requests);
      answer_scan(scanner, test.bytes.data(), split);
      answer_scan(scanner, test.bytes.data() + split, test.bytes.size() - split);
      // Checked after both calls, so the verdict must also hold when the frames come in the same
      // piece as the end of the 101 head.
      EXPECT_EQ(answer_switched(scanner), test.switched);
      EXPECT_EQ(answers_complete(scanner), test.complete);
    }
  }
}

}  // namespace
}  // namespace bastivo
