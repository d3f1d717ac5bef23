// Detectors: parsers of the languages attacks are written in, which a basic
// rule runs over the values of a request in place of a pattern.
//
// A pattern lists spellings; a detector reads a value the way the
// interpreter behind the site would read it once the value is pasted into
// its text (a query, a page, a command line, a file path) and refuses what
// would do more there than stand for a value. Each is a function of one
// value and a scratch record, runs in time linear in the value, allocates
// nothing, and is run only over values that hold a byte its grammar needs
// (value_bytes, detector_may_apply), which ordinary values mostly do not.
//
// Which values a request has (the path and the query's values for now) is
// the caller's business (checks/target_values.h); a detector takes any value
// from anywhere, already decoded of its transfer escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/span.h"
#include "rules/rule_entry.h"

namespace bastivo {

// What a detector makes of one value.
enum class DetectorVerdict : uint8_t { pass, refuse };

// The longest value a detector is given: values come out of one request
// head, which is at most this long.
constexpr std::size_t kDetectorValueCapacity = 16384;

// Room for the detectors' work on one value: a folded copy of it (the path
// and shell detectors), and what one parse keeps. Made once per thread, never
// per request.
struct DetectorScratch {
  char buffer[kDetectorValueCapacity];
};

// Which detectors a value can concern: bit 1 << Detector is set when the
// value holds a byte that detector's grammar needs.
using ValueBytes = uint8_t;

// The detectors' bits of one byte, and of a whole value.
ValueBytes byte_detectors(unsigned char c);
ValueBytes value_bytes(Span value);

inline bool detector_may_apply(Detector detector, ValueBytes bytes) {
  return (bytes >> static_cast<unsigned>(detector)) & 1u;
}

// A set of bytes, for the tests the parsers make of whole values: one pass
// over the value, one lookup a byte.
struct ByteSet {
  uint64_t bits[4] = {};
  constexpr bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
};

constexpr ByteSet byte_set(std::string_view bytes) {
  ByteSet set;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    set.bits[b >> 6] |= uint64_t{1} << (b & 63);
  }
  return set;
}

inline bool holds_any(Span text, const ByteSet& set) {
  for (const char c : text) {
    if (set.has(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// Which kinds of bytes a value holds, from one pass over it: what the
// detectors ask of a whole value before they read it (a quote to close, a
// tag to open, a separator), so that each asks with a bit test rather than
// a search of its own.
enum ByteClass : uint32_t {
  kSingleQuote = 1u << 0,
  kDoubleQuote = 1u << 1,
  kBacktick = 1u << 2,
  kLess = 1u << 3,
  kGreater = 1u << 4,
  kEquals = 1u << 5,
  kColon = 1u << 6,
  kAmpersand = 1u << 7,
  kDollar = 1u << 8,
  kOpenBrace = 1u << 9,
  kBlank = 1u << 10,    // space, tab, CR, VT, FF
  kNewline = 1u << 11,
  kSlash = 1u << 12,
  kBackslash = 1u << 13,
  kDot = 1u << 14,
  kPercent = 1u << 15,
  kTilde = 1u << 16,
  kPipe = 1u << 17,
  kSemicolon = 1u << 18,
  kBang = 1u << 19,
  kCaret = 1u << 20,
  kControl = 1u << 21,  // any other byte below 0x20
  kHigh = 1u << 22,     // a byte of 0x80 or above
  kWordEnd = 1u << 23,  // a byte that parts the words of prose and paths: blanks, quotes, brackets, = & | , < >
};

uint32_t byte_classes(Span value);

// Runs detector over value. A value longer than kDetectorValueCapacity is
// read up to that length. Detector::none passes everything.
DetectorVerdict detect(Detector detector, Span value, DetectorScratch& scratch);

}  // namespace bastivo
