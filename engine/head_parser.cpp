#include "engine/head_parser.h"

#include <climits>
#include <cstring>

#include "base/ascii.h"

namespace bastivo {

namespace {

// What the parser is waiting for.
enum ParseState : uint8_t {
  kBeforeToken = 0,  // the first byte of a request-line token
  kInToken = 1,      // the end of a request-line token
  kInName = 2,       // the colon that ends a header name, or the line feed that ends the head
  kInValue = 3,      // the line feed that ends a header value
};

// Notes how the line that the line feed at i ends was ended.
inline void note_line_end(const char* buf, std::size_t i, FramingLines& framing) {
  (i > 0 && buf[i - 1] == '\r' ? framing.crlf : framing.bare_lf) = true;
}

}  // namespace

// One pass over buf in four states; see the header for the contract. The
// offsets are kept as indexes into buf and turned into Spans only when a
// token, name or value is complete, so the loop itself does no more than
// compare bytes. Each header line, once complete, is read for the framing
// and the limited headers (read_field_line), whether or not it has a slot.
int parse_head(const char* buf, std::size_t length, ParsedHead& head) {
  head = ParsedHead{};
  // A head longer than an int can count never completes.
  if (length > static_cast<std::size_t>(INT_MAX)) length = static_cast<std::size_t>(INT_MAX);

  Span* const tokens[3] = {&head.method, &head.target, &head.version};
  FramingLines& framing = head.lines.framing;
  int token = 0;                // request-line slot being filled
  std::size_t start = 0;        // start of the current token, name or value
  std::size_t line_start = 0;   // first byte of the current header line
  std::size_t colon = 0;        // the colon that ended the current header name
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
          note_line_end(buf, i, framing);
          line_start = name_start = i + 1;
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
          note_line_end(buf, i, framing);
          line_start = name_start = i + 1;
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
          colon = i;
          start = i + 1;
          value_started = false;
          state = kInValue;
        } else if (c == '\n') {
          // A line without a colon ends the head. Any but the empty line is
          // one the framing refuses: a continuation line belongs to the line
          // above for a backend that still unfolds, a line of vertical tabs
          // or form feeds is a header line for others, and a backend that
          // skips a malformed line reads the lines after it as headers of
          // this request.
          note_line_end(buf, i, framing);
          std::size_t end = i;
          if (end > line_start && buf[end - 1] == '\r') --end;
          if (end > line_start) framing.malformed = true;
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
          note_line_end(buf, i, framing);
          std::size_t n = i - start;
          if (n > 0 && buf[i - 1] == '\r') --n;
          const Span value(buf + start, n);
          // The bytes after the colon, without the line's CR.
          const std::size_t raw_end = buf[i - 1] == '\r' ? i - 1 : i;
          read_field_line(head.lines, Span(buf + line_start, colon - line_start),
                          Span(buf + colon + 1, raw_end - colon - 1), value, true);
          if (head.header_count < kHeadersStored) {
            HeaderField& field = head.headers[head.header_count];
            field.name = name;
            field.value = value;
          }
          ++head.header_count;
          line_start = name_start = i + 1;
          name_length = 0;
          state = kInName;
        }
        break;
    }
    ++i;
  }
  return -1;
}

// HTTP/2 and HTTP/3 are never sent as text, HTTP/0.9 has no head at all: a
// backend that honours another major version reads these bytes by rules the
// checks never applied.
bool version_is_valid(Span version) {
  return version.size() == 8 && version.starts_with("HTTP/1.") && version[7] >= '0' && version[7] <= '9';
}

}  // namespace bastivo
