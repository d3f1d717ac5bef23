// parse_head over arbitrary bytes, with the engine's header callback on a
// real connection record. Besides the sanitizers it checks what the handler
// and the framing rely on: every Span lies inside the bytes it was parsed
// from, the head ends just after a line feed, at most 63 slots are filled,
// the callback sees exactly the stored slots, and a head parses the same
// whether or not more bytes follow it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/connection.h"
#include "engine/head_parser.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace bastivo;
using fuzz::inside;

// The header callback calls of the current parse, in order.
struct Calls {
  HeaderField fields[kHeaderSlots];
  int count = 0;
  bool overflow = false;
};
Calls g_calls;

void recording_callback(const HeaderField& field, Connection& connection) {
  if (g_calls.count < kHeaderSlots) {
    g_calls.fields[g_calls.count++] = field;
  } else {
    g_calls.overflow = true;
  }
  header_callback(field, connection);
}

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

// What the callback must have left in a connection field: the value of the
// last stored header of that name, or the value it held before.
Span expected_field(const ParsedHead& head, int stored, const char* lower, Span before) {
  Span result = before;
  for (int i = 0; i < stored; ++i) {
    if (equals_ignoring_case(head.headers[i].name, lower)) result = head.headers[i].value;
  }
  return result;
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
  return true;
}

// A marker that no parse produces: the callback fields start out pointing
// at it, so that a field the parse did not set is recognised.
const char kUntouched[] = "untouched";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // A heap block of exactly the input's size: one byte read past its end is
  // caught by the address sanitizer.
  std::unique_ptr<char[]> bytes(new char[size]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  const char* const begin = bytes.get();
  const char* const end = begin + size;

  static Connection* const connection = new Connection;
  const Span untouched(kUntouched, sizeof kUntouched - 1);
  connection->authorization = connection->cookie = connection->user_agent = connection->referer = untouched;
  static ParsedHead* const head = new ParsedHead;
  g_calls = Calls{};

  const int result = parse_head(begin, size, *head, recording_callback, connection);
  FUZZ_CHECK(result == -1 || result > 0);
  FUZZ_CHECK(!g_calls.overflow);

  const int stored = head->header_count < kHeadersStored ? head->header_count : kHeadersStored;
  if (result > 0) {
    FUZZ_CHECK(result == head->head_length);
    FUZZ_CHECK(static_cast<std::size_t>(result) <= size);
    FUZZ_CHECK(begin[result - 1] == '\n');
    FUZZ_CHECK(head->header_count >= 0);
    FUZZ_CHECK(stored <= kHeadersStored);
    FUZZ_CHECK(g_calls.count == stored);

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
      FUZZ_CHECK(same_span(g_calls.fields[i].name, field.name) && same_span(g_calls.fields[i].value, field.value));
    }
    for (int i = stored; i < kHeaderSlots; ++i) {
      FUZZ_CHECK(head->headers[i].name.data() == nullptr && head->headers[i].value.data() == nullptr);
    }

    FUZZ_CHECK(same_span(connection->authorization, expected_field(*head, stored, "authorization", untouched)));
    FUZZ_CHECK(same_span(connection->cookie, expected_field(*head, stored, "cookie", untouched)));
    FUZZ_CHECK(same_span(connection->user_agent, expected_field(*head, stored, "user-agent", untouched)));
    FUZZ_CHECK(same_span(connection->referer, expected_field(*head, stored, "referer", untouched)));

    // Nothing after the head counts: the head alone parses to the same
    // result, and one byte less of it is still incomplete.
    static ParsedHead* const again = new ParsedHead;
    FUZZ_CHECK(parse_head(begin, static_cast<std::size_t>(result), *again, nullptr, nullptr) == result);
    FUZZ_CHECK(same_head(*head, *again));
    FUZZ_CHECK(parse_head(begin, static_cast<std::size_t>(result) - 1, *again, nullptr, nullptr) == -1);
  } else {
    // An incomplete head: every Span the parse left is still inside the
    // bytes, and the callback saw no more than the slots.
    for (Span token : {head->method, head->target, head->version}) FUZZ_CHECK(inside(token, begin, end));
    for (int i = 0; i < kHeaderSlots; ++i) {
      FUZZ_CHECK(inside(head->headers[i].name, begin, end) && inside(head->headers[i].value, begin, end));
    }
    FUZZ_CHECK(g_calls.count == stored);
  }
  return 0;
}
