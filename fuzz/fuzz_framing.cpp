// frame_head over a head that parse_head accepted, then chunk_scan over the
// bytes after it: all at once, in pieces whose sizes are drawn from the
// input, and one byte at a time. The scanner keeps all its state between
// calls, so every way of feeding the same bytes must give the same end (the
// engine feeds whatever each read brought). The framing's verdict is checked
// against the header lines the parser stored. The whole input is also read
// as a backend's answers, at once and one byte at a time, which must agree.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "engine/answer_scanner.h"
#include "engine/chunk_scanner.h"
#include "engine/head_framing.h"
#include "engine/head_parser.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace bastivo;

// The end a way of feeding reached: failed, or the bytes of the body and
// whether it ended.
struct ScanEnd {
  bool failed = false;
  bool done = false;
  std::size_t consumed = 0;
};

bool operator==(const ScanEnd& a, const ScanEnd& b) {
  if (a.failed || b.failed) return a.failed == b.failed;
  return a.done == b.done && a.consumed == b.consumed;
}

// A fixed sequence of numbers for one input, so that a crash reproduces.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

uint64_t fnv1a(const uint8_t* data, std::size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 0x100000001b3ull;
  return h;
}

// Feeds body to a fresh scanner in pieces of the sizes that piece_size
// gives (0 allowed), checking each call's result on the way.
template <typename PieceSize>
ScanEnd scan(const char* body, std::size_t length, PieceSize&& piece_size) {
  ChunkScanner scanner;
  ScanEnd end;
  std::size_t at = 0;
  for (;;) {
    std::size_t piece = piece_size(length - at);
    if (piece > length - at) piece = length - at;
    bool done = true;  // chunk_scan must set it either way
    const long n = chunk_scan(scanner, body + at, piece, done);
    if (n < 0) {
      FUZZ_CHECK(n == -1);
      FUZZ_CHECK(!done);
      // Once failed, always failed.
      bool again = true;
      FUZZ_CHECK(chunk_scan(scanner, body, length, again) == -1 && !again);
      end.failed = true;
      return end;
    }
    FUZZ_CHECK(static_cast<std::size_t>(n) <= piece);
    // Short of the piece only when the body ended within it.
    FUZZ_CHECK(done || static_cast<std::size_t>(n) == piece);
    at += static_cast<std::size_t>(n);
    if (done) {
      FUZZ_CHECK(at > 0 && body[at - 1] == '\n');
      // Once ended, nothing more belongs to the body.
      bool again = false;
      FUZZ_CHECK(chunk_scan(scanner, body + at, length - at, again) == 0 && again);
      end.done = true;
      end.consumed = at;
      return end;
    }
    if (at == length) {
      end.consumed = at;
      return end;
    }
  }
}

bool equals_ignoring_case(std::string_view s, const char* lower) {
  if (s.size() != std::strlen(lower)) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    if (c != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

// Whether a Content-Length value says exactly n: comma-separated decimal
// numbers, each equal to n, blanks around them allowed.
bool length_value_is(std::string_view value, uint64_t n) {
  for (;;) {
    const std::size_t comma = value.find(',');
    std::string_view element = value.substr(0, comma);
    while (!element.empty() && (element.front() == ' ' || element.front() == '\t')) element.remove_prefix(1);
    while (!element.empty() && (element.back() == ' ' || element.back() == '\t')) element.remove_suffix(1);
    if (element.empty()) return false;
    uint64_t v = 0;
    for (char ch : element) {
      if (ch < '0' || ch > '9' || v > (UINT64_MAX - 9) / 10) return false;
      v = v * 10 + static_cast<uint64_t>(ch - '0');
    }
    if (v != n) return false;
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

// The last coding named by the Transfer-Encoding lines, trimmed.
std::string_view last_coding(std::string_view value) {
  const std::size_t comma = value.rfind(',');
  std::string_view last = comma == std::string_view::npos ? value : value.substr(comma + 1);
  while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
  while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
  return last;
}

void check_framing(const char* head, int head_length, const ParsedHead& parsed) {
  const std::string_view text(head, static_cast<std::size_t>(head_length));
  Framing framing;
  framing.kind = BodyKind::chunked;
  framing.length = 12345;
  const int verdict = frame_head(head, parsed, framing);
  FUZZ_CHECK(verdict == 0 || verdict == -1);
  Framing again;
  FUZZ_CHECK(frame_head(head, parsed, again) == verdict);
  if (verdict != 0) return;
  FUZZ_CHECK(again.kind == framing.kind && again.length == framing.length);

  // An accepted head holds no NUL and no carriage return outside a CR LF.
  FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1)) {
    FUZZ_CHECK(cr + 1 < text.size() && text[cr + 1] == '\n');
  }
  FUZZ_CHECK(framing.kind == BodyKind::none || framing.kind == BodyKind::length || framing.kind == BodyKind::chunked);
  if (framing.kind != BodyKind::length) FUZZ_CHECK(framing.length == 0);
  FUZZ_CHECK(framing.length <= static_cast<uint64_t>(INT64_MAX));

  // The stored header lines must agree with the verdict; beyond 63 lines
  // the framing reads lines the parser did not keep.
  if (parsed.header_count > kHeadersStored) return;
  bool has_length = false;
  bool has_coding = false;
  std::string_view coding;
  for (int i = 0; i < parsed.header_count; ++i) {
    const HeaderField& field = parsed.headers[i];
    // An accepted name is a token.
    FUZZ_CHECK(!field.name.empty());
    for (char c : field.name) {
      const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
      FUZZ_CHECK(alnum || (c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr));
    }
    if (equals_ignoring_case(field.name, "content-length")) {
      has_length = true;
      FUZZ_CHECK(framing.kind == BodyKind::length && length_value_is(field.value, framing.length));
    } else if (equals_ignoring_case(field.name, "transfer-encoding")) {
      has_coding = true;
      coding = last_coding(field.value);
    }
  }
  FUZZ_CHECK(!(has_length && has_coding));
  switch (framing.kind) {
    case BodyKind::none: FUZZ_CHECK(!has_length && !has_coding); break;
    case BodyKind::length: FUZZ_CHECK(has_length); break;
    case BodyKind::chunked: FUZZ_CHECK(has_coding && equals_ignoring_case(coding, "chunked")); break;
  }
}

// The answers seen to their end and whether all were, feeding the bytes in
// pieces of at most piece bytes, for two requests of which the first is a
// HEAD request when the input's first byte is odd.
std::pair<uint32_t, bool> scan_answers(const char* data, std::size_t size, std::size_t piece) {
  AnswerScanner scanner;
  answer_expect(scanner, size > 0 && (data[0] & 1) != 0);
  answer_expect(scanner, false);
  for (std::size_t at = 0; at < size; at += piece) answer_scan(scanner, data + at, std::min(piece, size - at));
  FUZZ_CHECK(!answers_complete(scanner) || scanner.answers == 2);
  return {scanner.answers, answers_complete(scanner)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::unique_ptr<char[]> bytes(new char[size]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const char* const begin = bytes.get();

  if (size > 0 && size <= 4096) FUZZ_CHECK(scan_answers(begin, size, size) == scan_answers(begin, size, 1));

  static ParsedHead* const parsed = new ParsedHead;
  const int head_length = parse_head(begin, size, *parsed);
  if (head_length <= 0) return 0;
  check_framing(begin, head_length, *parsed);

  // The scanner knows nothing of the head, so the rest is scanned as a
  // chunked body whatever the head said.
  const char* const body = begin + head_length;
  const std::size_t length = size - static_cast<std::size_t>(head_length);
  const ScanEnd whole = scan(body, length, [](std::size_t left) { return left; });
  FUZZ_CHECK(whole.failed || whole.done || whole.consumed == length);

  Random random(fnv1a(data, size));
  const ScanEnd pieces = scan(body, length, [&](std::size_t left) {
    if (left == 0) return std::size_t{0};
    // Mostly short pieces, so that the splits fall inside size lines and
    // CR LF pairs; now and then an empty one or all that is left.
    const uint64_t r = random.next();
    switch (r % 8) {
      case 0: return std::size_t{0};
      case 1: return left;
      default: return static_cast<std::size_t>((r >> 8) % 17);
    }
  });
  FUZZ_CHECK(pieces == whole);

  if (length <= 4096) {
    const ScanEnd bytewise = scan(body, length, [](std::size_t) { return std::size_t{1}; });
    FUZZ_CHECK(bytewise == whole);
  }
  return 0;
}
