// The chunk scanner, fed the same bytes in every way they can arrive.
#include "engine/chunk_scanner.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace bastivo {
namespace {

using namespace std::string_literals;

// Splits body at every pair of points (all at once, in two pieces, in three
// pieces, byte by byte) and checks that the scanner gives one answer.
constexpr long kIncomplete = -2;

// Feeds body to one scanner in consecutive pieces that end at the given cuts and at the end of
// body. The cuts must rise and stay within body, since to - from is unsigned; two equal cuts give
// an empty piece. The result is the bytes used when the scanner ends, -1 for malformed,
// kIncomplete when the pieces run out first, or -3 when it stalls.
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
    // Starts as true so that chunk_scan has to clear it: a scanner that left it alone would look
    // finished after the first piece.
    bool done = true;
    const long n = chunk_scan(scanner, piece.get(), to - from, done);
    if (n < 0) return -1;
    total += n;
    if (done) return total;
    // Only the end of the chunked body may leave bytes unread. The next piece starts at to, not
    // where the scanner stopped, so bytes it left behind would be lost.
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

// GoogleTest finds this through the namespace of its argument, so it must stay beside ChunkCase.
// Without it a failing case is printed as the raw bytes of the struct.
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.label; }

class ChunkScanTest : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkScanTest, SameResultForEverySplit) {
  const ChunkCase& c = GetParam();
  const std::size_t n = c.body.size();
  ASSERT_EQ(scan_pieces(c.body, {}), c.result) << "all at once";
  std::vector<std::size_t> bytes;
  for (std::size_t i = 1; i < n; ++i) bytes.push_back(i);
  ASSERT_EQ(scan_pieces(c.body, bytes), c.result) << "byte by byte";
  // Cuts at 0 and at n make an empty piece: a call with no bytes must neither end nor fail a body
  // that is still open.
  for (std::size_t i = 0; i <= n; ++i) {
    ASSERT_EQ(scan_pieces(c.body, {i}), c.result) << "cut at " << i;
    // The pairs grow with the square of n, hence the bound. The longest body below has 43 bytes
    // and gives 44 * 45 / 2 = 990 pairs.
    for (std::size_t j = i; j <= n && n <= 48; ++j) {
      ASSERT_EQ(scan_pieces(c.body, {i, j}), c.result) << "cut at " << i << " and " << j;
    }
  }
}

// Stands after some bodies as the next request on the connection. The expected results leave out
// its 22 bytes, so reading past the body gives a wrong total.
const std::string kNext = "GET /next HTTP/1.1\r\n\r\n";

// Sizes are hexadecimal, so the chunk announced as 10 holds 16 bytes, and the case adds up to 8 +
// 6 + 22 + 5 = 41. Leading zeros do not count towards the size limit: nineteen digits worth 5
// pass, fifteen f's (2^60 - 1) pass, and a 1 with fifteen zeros (2^60) is refused. The row with a
// NUL needs its s suffix, as a plain literal would end there and be merely incomplete.
INSTANTIATE_TEST_SUITE_P(
    Bodies, ChunkScanTest,
    ::testing::Values(ChunkCase{"one chunk", "5\r\nhello\r\n0\r\n\r\n", 15},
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
                      ChunkCase{"empty", "", kIncomplete}, ChunkCase{"unfinished data", "5\r\nhel", kIncomplete},
                      ChunkCase{"no empty line yet", "0\r\nX: 1\r\n", kIncomplete},
                      ChunkCase{"fifteen digits", "fffffffffffffff\r\nabc", kIncomplete},
                      ChunkCase{"sixteen digits", "1000000000000000\r\n", -1}, ChunkCase{"empty size line", "\r\n", -1},
                      ChunkCase{"not hex", "g\r\n", -1}, ChunkCase{"sign", "+5\r\nhello\r\n0\r\n\r\n", -1},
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
  ASSERT_EQ(chunk_scan(done_scanner, "0\r\n\r\nGET", 8, done), 5);
  EXPECT_TRUE(done);
  // Cleared by hand, so that the call on the finished scanner has to set it again.
  done = false;
  EXPECT_EQ(chunk_scan(done_scanner, "GET", 3, done), 0);
  EXPECT_TRUE(done);

  ChunkScanner bad;
  EXPECT_EQ(chunk_scan(bad, "x", 1, done), -1);
  // Well-formed by itself, yet refused: the scanner remembers its failure.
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
    scanner.pause_at_trailers = true;
    bool done = false;
    long at = 0;
    // Pieces of cut bytes (all at once for 0) until the pause.
    while (!chunk_trailers_begun(scanner)) {
      const std::size_t left = body.size() - static_cast<std::size_t>(at);
      const long n = chunk_scan(scanner, body.data() + at, cut == 0 ? left : std::min(cut, left), done);
      ASSERT_GE(n, 0);
      // A pause is not an end: done stays false even when the call takes fewer bytes than it was
      // offered.
      ASSERT_FALSE(done);
      at += n;
      ASSERT_LE(at, trailers_at);
    }
    EXPECT_EQ(at, trailers_at);
    const long n = chunk_scan(scanner, body.data() + at, body.size() - static_cast<std::size_t>(at), done);
    EXPECT_TRUE(done);
    EXPECT_EQ(at + n, trailers_at + 12);
  }
  ChunkScanner plain;
  bool done = false;
  EXPECT_FALSE(chunk_trailers_begun(plain));
  EXPECT_EQ(chunk_scan(plain, body.data(), body.size(), done), trailers_at + 12);
  EXPECT_TRUE(done);
}

// A large chunk is skipped, not scanned: its bytes may be anything.
TEST(ChunkScan, DataMayHoldAnyBytes) {
  std::string data(70000, '\0');
  // 7 is odd, so every run of 256 bytes holds each byte value once, CR and LF included.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  // 11170 in hexadecimal is 70000.
  const std::string body = "11170\r\n" + data + "\r\n0\r\n\r\n";
  ChunkScanner scanner;
  bool done = false;
  long total = 0;
  // Four pieces of 16384 bytes and one of 4478: the count of data still to skip must carry over
  // between calls.
  for (std::size_t at = 0; at < body.size() && !done; at += 16384) {
    const std::size_t n = std::min<std::size_t>(16384, body.size() - at);
    const long got = chunk_scan(scanner, body.data() + at, n, done);
    ASSERT_GE(got, 0);
    total += got;
  }
  EXPECT_TRUE(done);
  EXPECT_EQ(total, static_cast<long>(body.size()));
}

}  // namespace
}  // namespace bastivo
