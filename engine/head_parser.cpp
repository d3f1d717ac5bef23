#include "engine/head_parser.h"

#include <climits>
#include <cstring>

#include "base/ascii.h"
#include "engine/connection.h"

namespace bastivo {

namespace {

// What the parser is waiting for.
enum ParseState : uint8_t {
  kBeforeToken = 0,  // the first byte of a request-line token
  kInToken = 1,      // the end of a request-line token
  kInName = 2,       // the colon that ends a header name, or the line feed that ends the head
  kInValue = 3,      // the line feed that ends a header value
};

}  // namespace

// One pass over buf in four states; see the header for the contract. The
// offsets are kept as indexes into buf and turned into Spans only when a
// token, name or value is complete, so the loop itself does no more than
// compare bytes.
int parse_head(const char* buf, std::size_t length, ParsedHead& head, HeaderCallback callback,
               Connection* connection) {
  head = ParsedHead{};
  // A head longer than an int can count never completes.
  if (length > static_cast<std::size_t>(INT_MAX)) length = static_cast<std::size_t>(INT_MAX);
  if (callback != nullptr && connection == nullptr) callback = nullptr;

  Span* const tokens[3] = {&head.method, &head.target, &head.version};
  int token = 0;                // request-line slot being filled
  std::size_t start = 0;        // start of the current token, name or value
  std::size_t name_start = 0;   // header name: start, moved past white space
  std::size_t name_length = 0;  // header name: bytes counted, white space not
  Span name;
  bool value_started = false;
  ParseState state = kBeforeToken;

  std::size_t i = 0;
  while (i < length) {
    const unsigned char c = static_cast<unsigned char>(buf[i]);
    switch (state) {
      case kBeforeToken:
        if (c == ' ') break;
        if (c == '\n') {
          // The request line ends before the current slot started (a
          // request line ending in a space, or an empty one): the slot stays
          // empty and the header lines that follow are read as header lines.
          name_start = i + 1;
          name_length = 0;
          state = kInName;
          break;
        }
        start = i;
        state = kInToken;
        break;

      case kInToken:
        if (c == ' ' && token < 2) {
          *tokens[token] = Span(buf + start, i - start);
          ++token;
          state = kBeforeToken;
        } else if (c == '\n') {
          std::size_t n = i - start;
          if (n > 0 && buf[i - 1] == '\r') --n;
          *tokens[token] = Span(buf + start, n);
          name_start = i + 1;
          name_length = 0;
          state = kInName;
        } else if (token == 2) {
          // Nothing but the line feed ends the last token: jump to it.
          const void* lf = std::memchr(buf + i, '\n', length - i);
          if (lf == nullptr) return -1;
          i = static_cast<std::size_t>(static_cast<const char*>(lf) - buf);
          continue;
        }
        break;

      case kInName:
        if (c == ':') {
          // White space inside or after the name moved its start without
          // shortening it; the name never reaches past its colon, so that a
          // Span never points beyond the bytes of its own line.
          std::size_t n = name_length;
          if (n > i - name_start) n = i - name_start;
          name = Span(buf + name_start, n);
          start = i + 1;
          value_started = false;
          state = kInValue;
        } else if (c == '\n') {
          head.head_length = static_cast<int32_t>(i + 1);
          return head.head_length;
        } else if (is_blank(c)) {
          name_start = i + 1;
        } else {
          ++name_length;
        }
        break;

      case kInValue:
        if (!value_started) {
          if (is_blank(c)) {
            start = i + 1;
            break;
          }
          if (c != '\n') {
            value_started = true;
            // From here on every byte up to the line feed is the value's.
            const void* lf = std::memchr(buf + i, '\n', length - i);
            if (lf == nullptr) return -1;
            i = static_cast<std::size_t>(static_cast<const char*>(lf) - buf);
            continue;
          }
        }
        {
          // c is the line feed that ends the header line.
          std::size_t n = i - start;
          if (n > 0 && buf[i - 1] == '\r') --n;
          if (head.header_count < kHeadersStored) {
            HeaderField& field = head.headers[head.header_count];
            field.name = name;
            field.value = Span(buf + start, n);
            if (callback != nullptr) callback(field, *connection);
          }
          ++head.header_count;
          name_start = i + 1;
          name_length = 0;
          state = kInName;
        }
        break;
    }
    ++i;
  }
  return -1;
}

namespace {

inline void keep_longer(Span& longest, Span value) {
  if (value.size() > longest.size() || longest.data() == nullptr) longest = value;
}

}  // namespace

// A lighter walk than parse_head: it keeps nothing but the four longest
// values, so that neither a short second copy of a header nor a long one
// beyond the 63 kept slots escapes its limit.
void measure_limited_headers(const char* buf, std::size_t head_length, LimitedHeaders& out) {
  out = LimitedHeaders{};
  const char* line = static_cast<const char*>(std::memchr(buf, '\n', head_length));
  if (line == nullptr) return;
  ++line;  // past the request line
  measure_limited_lines(line, head_length - static_cast<std::size_t>(line - buf), out);
}

void measure_limited_lines(const char* lines, std::size_t length, LimitedHeaders& out) {
  out = LimitedHeaders{};
  const char* end = lines + length;
  const char* line = lines;
  while (line < end) {
    const char* lf = static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
    if (lf == nullptr) return;
    const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<std::size_t>(lf - line)));
    if (colon == nullptr) return;  // the line that ends the head
    const Span name(line, static_cast<std::size_t>(colon - line));
    const char* value = colon + 1;
    while (value < lf && is_blank(static_cast<unsigned char>(*value))) ++value;
    std::size_t n = static_cast<std::size_t>(lf - value);
    if (n > 0 && lf[-1] == '\r') --n;
    const Span field(value, n);
    switch (name.size()) {
      case 13:
        if (equals_lower(name, "authorization")) {
          ++out.authorization_lines;
          keep_longer(out.authorization, field);
        }
        break;
      case 6:
        if (equals_lower(name, "cookie")) keep_longer(out.cookie, field);
        break;
      case 10:
        if (equals_lower(name, "user-agent")) keep_longer(out.user_agent, field);
        break;
      case 7:
        if (equals_lower(name, "referer")) keep_longer(out.referer, field);
        break;
      default:
        break;
    }
    line = lf + 1;
  }
}

// HTTP/2 and HTTP/3 are never sent as text, HTTP/0.9 has no head at all: a
// backend that honours another major version reads these bytes by rules the
// checks never applied.
bool version_is_valid(Span version) {
  return version.size() == 8 && version.starts_with("HTTP/1.") && version[7] >= '0' && version[7] <= '9';
}

// Matches by length first, so that at most one comparison runs per line.
void header_callback(const HeaderField& field, Connection& connection) {
  switch (field.name.size()) {
    case 13:
      if (equals_lower(field.name, "authorization")) connection.authorization = field.value;
      break;
    case 6:
      if (equals_lower(field.name, "cookie")) connection.cookie = field.value;
      break;
    case 10:
      if (equals_lower(field.name, "user-agent")) connection.user_agent = field.value;
      break;
    case 7:
      if (equals_lower(field.name, "referer")) connection.referer = field.value;
      break;
    default:
      break;
  }
}

}  // namespace bastivo
