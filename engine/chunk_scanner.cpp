#include "engine/chunk_scanner.h"

#include "base/ascii.h"

namespace bastivo {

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
      default: ok = false; break;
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

uint64_t chunk_data_left(const ChunkScanner& s) { return s.state == kData ? s.remaining : 0; }

bool chunk_trailers_begun(const ChunkScanner& s) { return s.state >= kTrailerFirst && s.state <= kDone; }

}  // namespace bastivo
