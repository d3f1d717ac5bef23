#include "checks/detector.h"

#include <array>
#include <string_view>

#include "checks/html_detector.h"
#include "checks/path_detector.h"
#include "checks/shell_detector.h"
#include "checks/sql_detector.h"

namespace bastivo {

namespace {

constexpr ValueBytes bit(Detector detector) { return static_cast<ValueBytes>(1u << static_cast<unsigned>(detector)); }

// The bytes without which a value cannot hold what each detector looks for.
//
// SQL: something beyond one word or number: a blank or a comment between
// tokens, a quote that ends a string, an operator, a parenthesis, a
// statement separator or a variable's '@'. HTML: a tag's '<', a quote or
// '=' that leaves or adds an attribute, the ':' of a script address, the
// '&' of a character reference that spells one and the '$' of a template
// substitution. Shell: a separator, substitution, redirection, grouping,
// quote, escape, expansion or glob. Paths: a separator, a dot, a tilde, a
// drive's or scheme's colon, a %VARIABLE% and the first byte of the Unicode
// slashes that servers take for '/'.
constexpr std::array<ValueBytes, 256> kNeeds = [] {
  std::array<ValueBytes, 256> table{};
  auto mark = [&table](Detector detector, std::string_view bytes) {
    for (const char c : bytes) table[static_cast<unsigned char>(c)] |= bit(detector);
  };
  for (int c = 0; c <= ' '; ++c) table[c] |= bit(Detector::sql);
  table[0xA0] |= bit(Detector::sql);
  mark(Detector::sql, "'\"`();=<>!|&#*@+-~.");
  mark(Detector::html, "<\"'`=:&$");
  mark(Detector::shell, ";|&\n\r$`(){}<>^%'\"\\*?[~!");
  mark(Detector::path, "/\\.~:%\xE2");
  return table;
}();

constexpr std::array<uint32_t, 256> kClasses = [] {
  std::array<uint32_t, 256> table{};
  auto mark = [&table](uint32_t bit, std::string_view bytes) {
    for (const char c : bytes) table[static_cast<unsigned char>(c)] |= bit;
  };
  for (int c = 0; c < 0x20; ++c) table[c] |= kControl | kWordEnd;
  for (int c = 0x80; c < 0x100; ++c) table[c] |= kHigh;
  mark(kBlank, " \t\r\v\f");
  table[' '] |= kWordEnd;
  table['\n'] = kNewline | kWordEnd;
  table['\t'] = kBlank | kWordEnd;
  table['\r'] = kBlank | kWordEnd;
  table['\v'] = kBlank | kWordEnd;
  table['\f'] = kBlank | kWordEnd;
  mark(kSingleQuote, "'");
  mark(kDoubleQuote, "\"");
  mark(kBacktick, "`");
  mark(kLess, "<");
  mark(kGreater, ">");
  mark(kEquals, "=");
  mark(kColon, ":");
  mark(kAmpersand, "&");
  mark(kDollar, "$");
  mark(kOpenBrace, "{");
  mark(kSlash, "/");
  mark(kBackslash, "\\");
  mark(kDot, ".");
  mark(kPercent, "%");
  mark(kTilde, "~");
  mark(kPipe, "|");
  mark(kSemicolon, ";");
  mark(kBang, "!");
  mark(kCaret, "^");
  mark(kWordEnd, "\"'<>|,()`{}[]=&");
  return table;
}();

}  // namespace

ValueBytes byte_detectors(unsigned char c) { return kNeeds[c]; }

uint32_t byte_classes(Span value) {
  uint32_t classes = 0;
  for (const char c : value) classes |= kClasses[static_cast<unsigned char>(c)];
  return classes;
}

ValueBytes value_bytes(Span value) {
  ValueBytes bytes = 0;
  for (const char c : value) bytes |= kNeeds[static_cast<unsigned char>(c)];
  return bytes;
}

DetectorVerdict detect(Detector detector, Span value, DetectorScratch& scratch) {
  if (value.size() > kDetectorValueCapacity) value = value.substr(0, kDetectorValueCapacity);
  switch (detector) {
    case Detector::sql: return sql_detect(value, scratch);
    case Detector::html: return html_detect(value, scratch);
    case Detector::shell: return shell_detect(value, scratch);
    case Detector::path: return path_detect(value, scratch);
    case Detector::none: break;
  }
  return DetectorVerdict::pass;
}

}  // namespace bastivo
