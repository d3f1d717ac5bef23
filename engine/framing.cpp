#include "engine/framing.h"

#include <cstring>
#include <limits>
#include <string_view>

#include "base/ascii.h"

namespace bastivo {

namespace {

inline bool is_ows(unsigned char c) { return c == ' ' || c == '\t'; }

// tchar of RFC 9110: the bytes a transfer coding's name is made of.
inline bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return c != 0 && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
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

// Reads one Content-Length value: 1*DIGIT, or a list of such numbers that
// all agree. Off_t bounds what any backend can count, so a value above the
// largest signed 64-bit number is refused as an overflow. Returns false for
// anything else.
bool content_length_value(std::string_view value, uint64_t& out) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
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

  std::size_t pos = all.find('\n');  // end of the request line
  if (pos == std::string_view::npos) return -1;
  ++pos;

  bool have_length = false;
  uint64_t content_length = 0;
  bool have_coding = false;
  bool chunked = false;  // chunked has been named; nothing may follow it

  while (pos < length) {
    const std::size_t lf = all.find('\n', pos);
    if (lf == std::string_view::npos) break;
    std::string_view line = all.substr(pos, lf - pos);
    pos = lf + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      // The parser ends the head here. A continuation line without a colon
      // belongs to the line above for a backend that still unfolds, and a
      // line of vertical tabs or form feeds is the end of the head for the
      // parser but a header line for others.
      if (!line.empty() && (is_ows(static_cast<unsigned char>(line.front())) ||
                            line.find_first_not_of(" \t\r\v\f") == std::string_view::npos)) {
        return -1;
      }
      break;
    }

    const std::string_view name = line.substr(0, colon);
    for (char ch : name) {
      // Covers white space before the colon and a folded line (one that
      // begins with white space), which the parser reads as a header of its
      // own and a backend as part of the line above.
      if (is_blank(static_cast<unsigned char>(ch))) return -1;
    }
    const std::string_view value = trim_ows(line.substr(colon + 1));

    if (equals_lower(name, "content-length")) {
      uint64_t n = 0;
      if (!content_length_value(value, n)) return -1;
      if (have_length && n != content_length) return -1;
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
    }
  }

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
  kDataEnd,        // the CR or LF right after chunk data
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
        } else if (c == '\n') {
          size_line_done(s);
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
        } else if (c == '\n') {
          size_line_done(s);
        } else {
          ok = !is_control(c);
        }
        break;
      case kSizeLf:
        ok = c == '\n';
        size_line_done(s);
        break;
      case kDataEnd:
        if (c == '\r') {
          s.state = kDataLf;
        } else {
          ok = c == '\n';
          s.state = kSizeFirst;
        }
        break;
      case kDataLf:
        ok = c == '\n';
        s.state = kSizeFirst;
        break;
      case kTrailerFirst:
        if (c == '\r') {
          s.state = kEndLf;
        } else if (c == '\n') {
          s.state = kDone;
        } else {
          ok = !is_control(c);
          s.state = kTrailer;
        }
        break;
      case kTrailer:
        if (c == '\r') {
          s.state = kTrailerLf;
        } else if (c == '\n') {
          s.state = kTrailerFirst;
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
  }
  return static_cast<long>(i);
}

}  // namespace bastivo
