#include "engine/framing.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "base/ascii.h"

namespace bastivo {

namespace {

inline bool is_ows(unsigned char c) { return c == ' ' || c == '\t'; }

// tchar of RFC 9110: the bytes of a token, such as a field name or a
// transfer coding's name.
inline bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A field name is a token. Anything else is a name that peers read
// differently: white space before the colon, which one side drops and the
// other keeps, a folded line (one that begins with white space), which the
// parser reads as a header of its own and a backend as part of the line
// above, control bytes, separators, bytes above ASCII, or no name at all.
bool is_field_name(std::string_view name) {
  if (name.empty()) return false;
  for (char ch : name) {
    if (!is_tchar(static_cast<unsigned char>(ch))) return false;
  }
  return true;
}

inline std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && is_ows(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && is_ows(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Calls element(e) for every comma-separated element of value, trimmed of
// spaces and tabs, empty ones included. Stops at the first element for which
// it returns false and returns false then.
template <typename F>
bool for_each_element(std::string_view value, F&& element) {
  for (;;) {
    const std::size_t comma = value.find(',');
    if (!element(trim_ows(value.substr(0, comma)))) return false;
    if (comma == std::string_view::npos) return true;
    value.remove_prefix(comma + 1);
  }
}

// Reads one Content-Length value: 1*DIGIT, or for an answer a list of such
// numbers that all agree. Off_t bounds what any backend can count, so a value
// above the largest signed 64-bit number is refused as an overflow. A
// request's value must be a single number without leading zeros: backends
// read "5, 5" and "0005" differently (some take the first digits, some
// refuse, some read octal), and the firewall forwards the head as it came.
// Returns false for anything else.
bool content_length_value(std::string_view value, uint64_t& out, bool strict) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (strict && (value.find(',') != std::string_view::npos || (value.size() > 1 && value.front() == '0'))) {
    return false;
  }
  bool have = false;
  uint64_t first = 0;
  return for_each_element(value, [&](std::string_view e) {
    if (e.empty()) return false;
    uint64_t n = 0;
    for (char ch : e) {
      if (ch < '0' || ch > '9') return false;
      const uint64_t digit = static_cast<uint64_t>(ch - '0');
      if (n > (kMax - digit) / 10) return false;
      n = n * 10 + digit;
    }
    if (have && n != first) return false;
    have = true;
    first = n;
    out = n;
    return true;
  });
}

// What the lines of a head say about an upgrade, gathered over all of them.
struct UpgradeLines {
  int lines = 0;        // Upgrade lines
  int protocols = 0;    // elements of their lists, empty ones included
  bool websocket = false;
  bool connection_option = false;  // Connection names "upgrade"
  bool key = false;                // Sec-WebSocket-Key with a value
};

// Only a complete WebSocket handshake may switch the connection: a backend
// that switched on anything less would carry whatever follows past every
// check, and a protocol such as h2c carries requests nothing here reads.
UpgradeKind upgrade_kind(const UpgradeLines& u) {
  if (u.lines == 0) return UpgradeKind::none;
  if (u.protocols == 1 && u.websocket && u.connection_option && u.key) return UpgradeKind::websocket;
  return UpgradeKind::other;
}

}  // namespace

// Walks the head line by line, on its own, so that every header line counts,
// also those beyond the slots the parser keeps. The lines end where the
// parser's do: at each line feed, the head at the first line that holds no
// colon (the empty line among them).
int frame_head(const char* head, std::size_t length, Framing& out) {
  out = Framing{};
  const std::string_view all(head, length);

  // A lone carriage return ends a line for some servers and not for others;
  // a NUL ends the text for some. Either lets the two sides see different
  // headers.
  if (all.find('\0') != std::string_view::npos) return -1;
  for (std::size_t cr = all.find('\r'); cr != std::string_view::npos; cr = all.find('\r', cr + 1)) {
    if (cr + 1 >= length || head[cr + 1] != '\n') return -1;
  }
  // Lines ended by CR LF and by a bare LF in one head: a server that ends
  // lines only at CR LF keeps "X: a\nContent-Length: 38" as one header and
  // takes the body the firewall let through for the next request.
  bool crlf = false;
  bool bare_lf = false;
  for (std::size_t lf = all.find('\n'); lf != std::string_view::npos; lf = all.find('\n', lf + 1)) {
    (lf > 0 && head[lf - 1] == '\r' ? crlf : bare_lf) = true;
  }
  if (crlf && bare_lf) return -1;

  std::size_t pos = all.find('\n');  // end of the request line
  if (pos == std::string_view::npos) return -1;
  ++pos;

  bool have_length = false;
  uint64_t content_length = 0;
  bool have_coding = false;
  bool chunked = false;  // chunked has been named; nothing may follow it
  UpgradeLines upgrade;

  while (pos < length) {
    const std::size_t lf = all.find('\n', pos);
    if (lf == std::string_view::npos) break;
    std::string_view line = all.substr(pos, lf - pos);
    pos = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      // The parser ends the head here, at the empty line or at any other
      // line without a colon. Any other is refused: a continuation line
      // belongs to the line above for a backend that still unfolds, a line
      // of vertical tabs or form feeds is a header line for others, and a
      // backend that skips a malformed line reads the lines after it as
      // headers of this request.
      if (!line.empty()) return -1;
      break;
    }

    const std::string_view name = line.substr(0, colon);
    if (!is_field_name(name)) return -1;
    const std::string_view value = trim_ows(line.substr(colon + 1));

    if (equals_lower(name, "content-length")) {
      // A second line is a list in other words.
      uint64_t n = 0;
      if (have_length || !content_length_value(value, n, true)) return -1;
      have_length = true;
      content_length = n;
    } else if (equals_lower(name, "transfer-encoding")) {
      have_coding = true;
      const bool ok = for_each_element(value, [&](std::string_view coding) {
        if (coding.empty() || chunked) return false;
        for (char ch : coding) {
          if (!is_tchar(static_cast<unsigned char>(ch))) return false;
        }
        chunked = equals_lower(coding, "chunked");
        return true;
      });
      if (!ok) return -1;
    } else if (equals_lower(name, "upgrade")) {
      ++upgrade.lines;
      for_each_element(value, [&](std::string_view protocol) {
        ++upgrade.protocols;
        if (equals_lower(protocol, "websocket")) upgrade.websocket = true;
        return true;
      });
    } else if (equals_lower(name, "connection")) {
      for_each_element(value, [&](std::string_view option) {
        if (equals_lower(option, "upgrade")) upgrade.connection_option = true;
        return true;
      });
    } else if (equals_lower(name, "sec-websocket-key")) {
      if (!value.empty()) upgrade.key = true;
    }
  }

  out.upgrade = upgrade_kind(upgrade);
  if (have_coding) {
    if (have_length || !chunked) return -1;
    out.kind = BodyKind::chunked;
  } else if (have_length) {
    out.kind = BodyKind::length;
    out.length = content_length;
  }
  return 0;
}

namespace {

// What the chunk scanner waits for.
enum ChunkState : uint8_t {
  kSizeFirst = 0,  // the first hex digit of a chunk-size line
  kSize,           // more hex digits, ';', or the line end
  kSizeBlank,      // blanks after the size: only ';' may follow
  kExtension,      // the rest of a chunk extension, up to the line end
  kSizeLf,         // the LF after the CR of a chunk-size line
  kData,           // chunk data; remaining bytes left
  kDataEnd,        // the CR right after chunk data
  kDataLf,         // the LF after that CR
  kTrailerFirst,   // the first byte of a trailer line, or the empty line
  kTrailer,        // the rest of a trailer line
  kTrailerLf,      // the LF after the CR of a trailer line
  kEndLf,          // the LF after the CR of the empty line
  kDone,           // the body has ended
  kFailed,         // the body was malformed
};

// Control bytes other than HTAB do not belong in extensions or trailers.
inline bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// Adds one hex digit to the chunk size; at most 15 significant digits (60
// bits), so that the size can never wrap.
inline bool add_digit(ChunkScanner& s, int v) {
  if (s.remaining == 0 && v == 0) return true;
  if (++s.digits > 15) return false;
  s.remaining = (s.remaining << 4) | static_cast<uint64_t>(v);
  return true;
}

// The chunk-size line has ended: data follows, or the last chunk's trailers.
inline void size_line_done(ChunkScanner& s) { s.state = s.remaining == 0 ? kTrailerFirst : kData; }

}  // namespace

// A byte-at-a-time state machine, except that chunk data is skipped in one
// step; all state lives in the scanner, so any split of the input gives the
// same result.
//
// Every line of the framing must end with CR LF. A bare LF is a line end to
// some servers and, inside a chunk extension, part of the extension to
// others, which then read a different chunk size and take chunk data for
// the next request.
long chunk_scan(ChunkScanner& s, const char* data, std::size_t length, bool& done) {
  done = false;
  if (s.state == kDone) {
    done = true;
    return 0;
  }
  if (s.state == kFailed) return -1;

  std::size_t i = 0;
  while (i < length) {
    if (s.state == kData) {
      const std::size_t left = length - i;
      const std::size_t take = s.remaining < left ? static_cast<std::size_t>(s.remaining) : left;
      i += take;
      s.remaining -= take;
      if (s.remaining == 0) s.state = kDataEnd;
      continue;
    }
    const unsigned char c = static_cast<unsigned char>(data[i++]);
    bool ok = true;
    bool pause = false;
    switch (s.state) {
      case kSizeFirst: {
        const int v = hex_value(c);
        s.remaining = 0;
        s.digits = 0;
        ok = v >= 0 && add_digit(s, v);
        s.state = kSize;
        break;
      }
      case kSize: {
        const int v = hex_value(c);
        if (v >= 0) {
          ok = add_digit(s, v);
        } else if (c == ';') {
          s.state = kExtension;
        } else if (c == ' ' || c == '\t') {
          s.state = kSizeBlank;
        } else if (c == '\r') {
          s.state = kSizeLf;
        } else {
          ok = false;
        }
        break;
      }
      case kSizeBlank:
        if (c == ';') {
          s.state = kExtension;
        } else {
          ok = c == ' ' || c == '\t';
        }
        break;
      case kExtension:
        if (c == '\r') {
          s.state = kSizeLf;
        } else {
          ok = !is_control(c);  // a bare LF among them
        }
        break;
      case kSizeLf:
        ok = c == '\n';
        size_line_done(s);
        pause = s.state == kTrailerFirst && s.pause_at_trailers;
        break;
      case kDataEnd:
        ok = c == '\r';
        s.state = kDataLf;
        break;
      case kDataLf:
        ok = c == '\n';
        s.state = kSizeFirst;
        break;
      case kTrailerFirst:
        if (c == '\r') {
          s.state = kEndLf;
        } else {
          ok = !is_control(c);
          s.state = kTrailer;
        }
        break;
      case kTrailer:
        if (c == '\r') {
          s.state = kTrailerLf;
        } else {
          ok = !is_control(c);
        }
        break;
      case kTrailerLf:
        ok = c == '\n';
        s.state = kTrailerFirst;
        break;
      case kEndLf:
        ok = c == '\n';
        s.state = kDone;
        break;
      default:
        ok = false;
        break;
    }
    if (!ok) {
      s.state = kFailed;
      return -1;
    }
    if (s.state == kDone) {
      done = true;
      return static_cast<long>(i);
    }
    if (pause) {
      s.pause_at_trailers = false;
      return static_cast<long>(i);
    }
  }
  return static_cast<long>(i);
}

bool chunk_trailers_begun(const ChunkScanner& s) { return s.state >= kTrailerFirst && s.state <= kDone; }

// The scanner has already refused control bytes and bare line ends; what is
// left to refuse is a line that a backend could read as another field than
// the firewall does.
int check_trailer_section(const char* section, std::size_t length) {
  std::string_view rest(section, length);
  for (;;) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos || lf == 0) return -1;
    const std::string_view line = rest.substr(0, lf - 1);  // without its CR LF
    rest.remove_prefix(lf + 1);
    if (line.empty()) return rest.empty() ? 0 : -1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_field_name(line.substr(0, colon))) return -1;
  }
}

namespace {

// What the answer scanner is in.
enum AnswerState : uint8_t {
  kAnswerHead = 0,  // the lines of a head
  kAnswerLength,    // a Content-Length body; remaining bytes left
  kAnswerChunked,   // a chunked body
  kAnswerUnsure,    // the end of the stream cannot be known here
  kAnswerSwitched,  // a 101 to the upgrade request: another protocol follows
};

inline bool starts_lower(std::string_view text, std::string_view lower) {
  return text.size() >= lower.size() && equals_lower(text.substr(0, lower.size()), lower);
}

void start_head(AnswerScanner& s) {
  s.body_bytes = 0;
  s.state = kAnswerHead;
  s.first_line = true;
  s.line_long = s.have_length = s.coded = s.chunked = false;
  s.line_length = 0;
  s.status = 0;
}

// "HTTP/x.y NNN ...": the status code, or 0.
uint16_t status_code(std::string_view line) {
  if (!starts_lower(line, "http/")) return 0;
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  uint16_t code = 0;
  for (std::size_t i = space + 1; i < space + 4; ++i) {
    if (line[i] < '0' || line[i] > '9') return 0;
    code = static_cast<uint16_t>(code * 10 + (line[i] - '0'));
  }
  if (line.size() > space + 4 && line[space + 4] != ' ') return 0;
  return code;
}

// A header line of an answer head. A line too long to be held is harmless
// unless it names the framing.
void header_line(AnswerScanner& s, std::string_view line) {
  if (starts_lower(line, "content-length") || starts_lower(line, "transfer-encoding")) {
    if (s.line_long) {
      s.state = kAnswerUnsure;
      return;
    }
  } else {
    return;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) {
    s.state = kAnswerUnsure;
    return;
  }
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_ows(line.substr(colon + 1));
  if (equals_lower(name, "content-length")) {
    uint64_t n = 0;
    if (!content_length_value(value, n, false) || (s.have_length && n != s.remaining)) {
      s.state = kAnswerUnsure;
      return;
    }
    s.have_length = true;
    s.remaining = n;
  } else if (equals_lower(name, "transfer-encoding")) {
    s.coded = true;
    for_each_element(value, [&](std::string_view coding) {
      s.chunked = equals_lower(coding, "chunked");
      return true;
    });
  } else {
    s.state = kAnswerUnsure;  // a name that only begins like one of them
  }
}

// The answer being scanned has ended.
void end_answer(AnswerScanner& s) {
  s.ended[s.answers % AnswerScanner::kAnswersKept] = {s.status, s.body_bytes};
  ++s.answers;
}

// The empty line has ended a head: where does its answer end?
void head_done(AnswerScanner& s) {
  const uint16_t status = s.status;
  if (status >= 100 && status < 200 && status != 101) {
    start_head(s);  // an interim answer; the final one follows
    return;
  }
  const bool head_request = s.answers < 64 && (s.head_requests >> s.answers) & 1;
  if (status == 101 && s.upgrade_last && s.answers + 1 == s.expected) {
    end_answer(s);
    s.state = kAnswerSwitched;
  } else if (status == 101 || status < 100) {
    s.state = kAnswerUnsure;  // a switch nobody asked for, or no status at all
  } else if (head_request || status == 204 || status == 304) {
    end_answer(s);
    start_head(s);
  } else if (s.coded) {
    // A body that is not chunked last runs to the close.
    s.state = s.chunked ? kAnswerChunked : kAnswerUnsure;
    s.chunks = ChunkScanner{};
  } else if (s.have_length) {
    s.state = kAnswerLength;
    if (s.remaining == 0) {
      end_answer(s);
      start_head(s);
    }
  } else {
    s.state = kAnswerUnsure;  // delimited by the close
  }
}

}  // namespace

void answer_expect(AnswerScanner& s, bool head_request, bool upgrade) {
  s.upgrade_last = upgrade;
  if (head_request) {
    if (s.expected < 64) {
      s.head_requests |= uint64_t{1} << s.expected;
    } else {
      s.state = kAnswerUnsure;
    }
  }
  ++s.expected;
}

void answer_scan(AnswerScanner& s, const char* data, std::size_t length) {
  std::size_t i = 0;
  while (i < length && s.state != kAnswerUnsure && s.state != kAnswerSwitched) {
    if (s.state == kAnswerLength) {
      const std::size_t left = length - i;
      const std::size_t take = s.remaining < left ? static_cast<std::size_t>(s.remaining) : left;
      i += take;
      s.remaining -= take;
      s.body_bytes += take;
      if (s.remaining == 0) {
        end_answer(s);
        start_head(s);
      }
      continue;
    }
    if (s.state == kAnswerChunked) {
      bool done = false;
      const long used = chunk_scan(s.chunks, data + i, length - i, done);
      if (used < 0) {
        s.state = kAnswerUnsure;
        break;
      }
      i += static_cast<std::size_t>(used);
      s.body_bytes += static_cast<uint64_t>(used);
      if (done) {
        end_answer(s);
        start_head(s);
      }
      continue;
    }
    // A line of a head, to its line feed: what fits is kept.
    const char* from = data + i;
    const void* feed = std::memchr(from, '\n', length - i);
    const std::size_t run =
        feed != nullptr ? static_cast<std::size_t>(static_cast<const char*>(feed) - from) : length - i;
    const std::size_t room = sizeof s.line - s.line_length;
    const std::size_t keep = run < room ? run : room;
    std::memcpy(s.line + s.line_length, from, keep);
    s.line_length = static_cast<uint8_t>(s.line_length + keep);
    if (run > room) s.line_long = true;
    i += run;
    if (feed == nullptr) break;
    ++i;
    std::string_view line(s.line, s.line_length);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (s.first_line) {
      s.status = status_code(line);
      if (s.status == 0 || s.line_long) s.state = kAnswerUnsure;
      s.first_line = false;
    } else if (line.empty() && !s.line_long) {
      head_done(s);
      continue;
    } else {
      header_line(s, line);
    }
    s.line_length = 0;
    s.line_long = false;
  }
  // A body that runs to the close, or bytes after a switch: counted as the
  // answer's until the connection ends.
  if (s.state == kAnswerUnsure || s.state == kAnswerSwitched) s.body_bytes += length - i;
}

bool answers_complete(const AnswerScanner& s) {
  return s.state == kAnswerHead && s.first_line && s.line_length == 0 && s.answers == s.expected;
}

bool answer_switched(const AnswerScanner& s) { return s.state == kAnswerSwitched; }

}  // namespace bastivo
