// parse_head over arbitrary bytes. Besides the sanitizers it checks what the
// handler and the framing rely on: every Span lies inside the bytes it was
// parsed from, the head ends just after a line feed, at most 63 slots are
// filled, the record's values of the limited headers are the longest of
// their lines, its line ends are the head's, and a head parses the same
// whether or not more bytes follow it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/head_parser.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace bastivo;
using fuzz::inside;

bool same_span(Span a, Span b) { return a.data() == b.data() && a.size() == b.size(); }

bool equals_ignoring_case(Span s, const char* lower) {
  if (s.size() != std::strlen(lower)) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c + 32);
    if (c != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

bool is_token(Span s) {
  if (s.empty()) return false;
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && (c == 0 || std::strchr("!#$%&'*+-.^_`|~", c) == nullptr)) return false;
  }
  return true;
}

// Whether a stored slot's name is its line's whole name, from the line's
// first byte to its colon, and a token: the lines the record reads.
bool whole_token_name(const HeaderField& field) {
  const Span name = field.name;
  return !name.empty() && name.data()[-1] == '\n' && name.data()[name.size()] == ':' && is_token(name);
}

// What the record must hold for a limited header when every line has a
// slot: the longest value of the lines of that name (the first of equal
// ones), or nothing.
Span expected_longest(const ParsedHead& head, const char* lower, int* lines = nullptr) {
  Span longest;
  int count = 0;
  for (int i = 0; i < head.header_count; ++i) {
    const HeaderField& field = head.headers[i];
    if (!whole_token_name(field) || !equals_ignoring_case(field.name, lower)) continue;
    ++count;
    if (field.value.size() > longest.size() || longest.data() == nullptr) longest = field.value;
  }
  if (lines != nullptr) *lines = count;
  return longest;
}

bool same_lines(const HeaderLines& a, const HeaderLines& b) {
  return same_span(a.authorization, b.authorization) && same_span(a.cookie, b.cookie) &&
         same_span(a.user_agent, b.user_agent) && same_span(a.referer, b.referer) &&
         a.authorization_lines == b.authorization_lines && a.framing.malformed == b.framing.malformed &&
         a.framing.crlf == b.framing.crlf && a.framing.bare_lf == b.framing.bare_lf &&
         a.framing.have_length == b.framing.have_length && a.framing.content_length == b.framing.content_length &&
         a.framing.have_coding == b.framing.have_coding && a.framing.chunked == b.framing.chunked &&
         a.framing.upgrade_lines == b.framing.upgrade_lines &&
         a.framing.upgrade_protocols == b.framing.upgrade_protocols;
}

bool same_head(const ParsedHead& a, const ParsedHead& b) {
  if (!same_span(a.method, b.method) || !same_span(a.target, b.target) || !same_span(a.version, b.version)) {
    return false;
  }
  if (a.header_count != b.header_count || a.head_length != b.head_length) return false;
  for (int i = 0; i < kHeaderSlots; ++i) {
    if (!same_span(a.headers[i].name, b.headers[i].name) || !same_span(a.headers[i].value, b.headers[i].value)) {
      return false;
    }
  }
  return same_lines(a.lines, b.lines);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // A heap block of exactly the input's size: one byte read past its end is
  // caught by the address sanitizer.
  std::unique_ptr<char[]> bytes(new char[size]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const char* const begin = bytes.get();
  const char* const end = begin + size;

  static ParsedHead* const head = new ParsedHead;
  const int result = parse_head(begin, size, *head);
  FUZZ_CHECK(result == -1 || result > 0);

  const int stored = head->header_count < kHeadersStored ? head->header_count : kHeadersStored;
  const HeaderLines& lines = head->lines;
  if (result > 0) {
    FUZZ_CHECK(result == head->head_length);
    FUZZ_CHECK(static_cast<std::size_t>(result) <= size);
    FUZZ_CHECK(begin[result - 1] == '\n');
    FUZZ_CHECK(head->header_count >= 0);
    FUZZ_CHECK(stored <= kHeadersStored);

    const char* const head_end = begin + result;
    const char* const line_end = static_cast<const char*>(std::memchr(begin, '\n', size));
    FUZZ_CHECK(line_end != nullptr && line_end < head_end);
    // The request line's tokens lie on the request line.
    for (Span token : {head->method, head->target, head->version}) {
      FUZZ_CHECK(inside(token, begin, line_end));
      FUZZ_CHECK(token.find('\n') == Span::npos);
    }
    FUZZ_CHECK(head->method.find(' ') == Span::npos);
    FUZZ_CHECK(head->target.find(' ') == Span::npos);

    const char* previous = line_end;
    for (int i = 0; i < stored; ++i) {
      const HeaderField& field = head->headers[i];
      FUZZ_CHECK(inside(field.name, line_end + 1, head_end));
      FUZZ_CHECK(inside(field.value, line_end + 1, head_end));
      FUZZ_CHECK(field.name.find(':') == Span::npos && field.name.find('\n') == Span::npos);
      FUZZ_CHECK(field.value.find('\n') == Span::npos);
      // Slots in order of arrival, each name before its own value.
      FUZZ_CHECK(field.name.data() == nullptr || field.name.data() > previous);
      FUZZ_CHECK(field.value.data() != nullptr && field.value.data() > previous);
      FUZZ_CHECK(field.name.data() == nullptr || field.name.data() + field.name.size() < field.value.data());
      previous = field.value.data() + field.value.size();
    }
    for (int i = stored; i < kHeaderSlots; ++i) {
      FUZZ_CHECK(head->headers[i].name.data() == nullptr && head->headers[i].value.data() == nullptr);
    }

    // The limited headers' values lie among the header lines, never on the
    // request line; with a slot for every line, they are the longest of
    // their lines.
    for (Span value : {lines.authorization, lines.cookie, lines.user_agent, lines.referer}) {
      FUZZ_CHECK(inside(value, line_end + 1, head_end));
      FUZZ_CHECK(value.find('\n') == Span::npos);
    }
    if (head->header_count <= kHeadersStored) {
      int authorization_lines = 0;
      FUZZ_CHECK(same_span(lines.authorization, expected_longest(*head, "authorization", &authorization_lines)));
      FUZZ_CHECK(lines.authorization_lines == authorization_lines);
      FUZZ_CHECK(same_span(lines.cookie, expected_longest(*head, "cookie")));
      FUZZ_CHECK(same_span(lines.user_agent, expected_longest(*head, "user-agent")));
      FUZZ_CHECK(same_span(lines.referer, expected_longest(*head, "referer")));
    }
    // The line ends noted are the head's own.
    bool crlf = false;
    bool bare_lf = false;
    for (const char* p = begin; p < head_end; ++p) {
      if (*p == '\n') (p > begin && p[-1] == '\r' ? crlf : bare_lf) = true;
    }
    FUZZ_CHECK(lines.framing.crlf == crlf && lines.framing.bare_lf == bare_lf);

    // Nothing after the head counts: the head alone parses to the same
    // result, and one byte less of it is still incomplete.
    static ParsedHead* const again = new ParsedHead;
    FUZZ_CHECK(parse_head(begin, static_cast<std::size_t>(result), *again) == result);
    FUZZ_CHECK(same_head(*head, *again));
    FUZZ_CHECK(parse_head(begin, static_cast<std::size_t>(result) - 1, *again) == -1);
  } else {
    // An incomplete head: every Span the parse left is still inside the
    // bytes.
    for (Span token : {head->method, head->target, head->version}) FUZZ_CHECK(inside(token, begin, end));
    for (int i = 0; i < kHeaderSlots; ++i) {
      FUZZ_CHECK(inside(head->headers[i].name, begin, end) && inside(head->headers[i].value, begin, end));
    }
    for (Span value : {lines.authorization, lines.cookie, lines.user_agent, lines.referer}) {
      FUZZ_CHECK(inside(value, begin, end));
    }
  }
  return 0;
}
