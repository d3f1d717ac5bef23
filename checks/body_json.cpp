// JSON (RFC 8259), read a byte at a time: every string value and every key
// is handed on with its escapes undone, each value under the key of the
// object it stands in (an array's values under the array's key). Numbers and
// the literals are checked for their grammar and not handed on. What is not
// JSON makes the body ambiguous: the Content-Type says JSON and the bytes
// say otherwise.
//
// Each open object keeps its current key on the names stack (an empty name
// until its first key is read), so a value's name is always the stack's top.
#include <cstdint>

#include "base/ascii.h"
#include "base/utf8.h"
#include "checks/body_parser_internal.h"

namespace bastivo::body {

namespace {

enum JsonState : uint8_t {
  kValue,          // a value must come (at the start, after ':' or after ',' in an array)
  kValueOrClose,   // just after '[': a value or ']'
  kKeyOrClose,     // just after '{': a key or '}'
  kKey,            // after ',' in an object: a key
  kColon,          // after a key
  kAfterValue,     // a value ended: ',' or the closing bracket, or at the top the end
  kString,         // inside a string (a key when in_key)
  kEscape,         // after a backslash in a string
  kUnicode,        // inside the four hex digits of \u
  kMinus,          // a number's '-': a digit must come
  kZero,           // a number's leading 0: no digit may follow
  kInteger,        // digits of the integer part
  kPoint,          // the '.': a digit must come
  kFraction,       // digits after the point
  kExponent,       // 'e' or 'E': a sign or a digit must come
  kExponentSign,   // its sign: a digit must come
  kExponentDigits, // digits of the exponent
  kLiteral,        // inside true, false or null
  kDone,           // the top-level value ended: only blanks may follow
  kMark1,          // the first byte of the UTF-8 byte order mark was read
  kMark2,          // its second
};

constexpr char kProblem[] = "the JSON body's bytes are not JSON";

bool is_object(const BodyParser& p, uint32_t level) { return (p.kinds[level / 64] >> (level % 64)) & 1u; }

void set_kind(BodyParser& p, uint32_t level, bool object) {
  const uint64_t bit = uint64_t{1} << (level % 64);
  p.kinds[level / 64] = object ? p.kinds[level / 64] | bit : p.kinds[level / 64] & ~bit;
}

// What may follow a value that ended at the current depth.
void value_ended(BodyParser& p) { p.state = p.depth == 0 ? kDone : kAfterValue; }

// Opens an array or object as the next value.
bool open(BodyParser& p, bool object) {
  if (p.depth >= kBodyMaxDepth) {
    ambiguous(p, "the JSON body nests too deeply to be read");
    return false;
  }
  set_kind(p, p.depth, object);
  ++p.depth;
  if (object) {
    // The object's key, empty until its first one is read.
    p.token = 0;
    if (!push_token(p)) return false;
  }
  p.state = object ? kKeyOrClose : kValueOrClose;
  return true;
}

bool close(BodyParser& p, char c) {
  if (p.depth == 0 || is_object(p, p.depth - 1) != (c == '}')) {
    ambiguous(p, kProblem);
    return false;
  }
  --p.depth;
  if (c == '}') pop_name(p);
  value_ended(p);
  return true;
}

bool hex(char c, uint32_t& value) {
  const int v = hex_value(static_cast<unsigned char>(c));
  if (v < 0) return false;
  value = value * 16 + static_cast<uint32_t>(v);
  return true;
}

bool put_code_point(BodyParser& p, uint32_t cp) {
  char bytes[4];
  return put(p, Span(bytes, put_utf8(cp, bytes)));
}

// A string ended: a key replaces its object's last key and is handed on as
// a name; a value is handed on under the key it stands at.
void string_ended(BodyParser& p, const BodySink& sink) {
  if (p.high_surrogate != 0) {
    // A lone high surrogate stands for itself, as decoders that keep it do.
    if (!put_code_point(p, p.high_surrogate)) return;
    p.high_surrogate = 0;
  }
  if (p.in_key) {
    if (!replace_top(p)) return;
    const Span key = top_name(p);
    if (!hand_on(p, sink, Place::names, key, key)) return;
    p.state = kColon;
    return;
  }
  if (!hand_on(p, sink, Place::body, top_name(p), token(p))) return;
  p.token = 0;
  value_ended(p);
}

// A value starts with c (blanks already skipped); false when c starts none.
bool start_value(BodyParser& p, char c) {
  switch (c) {
    case '{': return open(p, true);
    case '[': return open(p, false);
    case '"':
      p.in_key = false;
      p.token = 0;
      p.state = kString;
      return true;
    case '-': p.state = kMinus; return true;
    case '0': p.state = kZero; return true;
    case 't': p.literal = "true"; break;
    case 'f': p.literal = "false"; break;
    case 'n': p.literal = "null"; break;
    default:
      if (c >= '1' && c <= '9') {
        p.state = kInteger;
        return true;
      }
      ambiguous(p, kProblem);
      return false;
  }
  p.literal_at = 1;
  p.state = kLiteral;
  return true;
}

bool digit(char c) { return c >= '0' && c <= '9'; }

// A number ended at c, which is read again in the state after the number.
// Returns false when c cannot follow a number.
bool number_ended(BodyParser& p, char c) {
  value_ended(p);
  return blank(static_cast<unsigned char>(c)) || c == ',' || c == ']' || c == '}';
}

// The byte c in a string.
bool string_byte(BodyParser& p, char c, const BodySink& sink) {
  switch (p.state) {
    case kString:
      if (c == '"') {
        string_ended(p, sink);
        return p.status == BodyStatus::reading;
      }
      if (c == '\\') {
        p.state = kEscape;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) break;  // a raw control byte is no JSON
      if (p.high_surrogate != 0) {
        if (!put_code_point(p, p.high_surrogate)) return false;
        p.high_surrogate = 0;
      }
      return put(p, c);
    case kEscape: {
      p.state = kString;
      char out = 0;
      switch (c) {
        case '"': out = '"'; break;
        case '\\': out = '\\'; break;
        case '/': out = '/'; break;
        case 'b': out = '\b'; break;
        case 'f': out = '\f'; break;
        case 'n': out = '\n'; break;
        case 'r': out = '\r'; break;
        case 't': out = '\t'; break;
        case 'u':
          p.state = kUnicode;
          p.hex_digits = 0;
          p.code_unit = 0;
          return true;
        default: ambiguous(p, kProblem); return false;
      }
      if (p.high_surrogate != 0) {
        if (!put_code_point(p, p.high_surrogate)) return false;
        p.high_surrogate = 0;
      }
      return put(p, out);
    }
    case kUnicode: {
      if (!hex(c, p.code_unit)) break;
      if (++p.hex_digits < 4) return true;
      p.state = kString;
      const uint32_t unit = p.code_unit;
      if (p.high_surrogate != 0 && unit >= 0xDC00 && unit <= 0xDFFF) {
        const uint32_t cp = 0x10000 + ((p.high_surrogate - 0xD800) << 10) + (unit - 0xDC00);
        p.high_surrogate = 0;
        return put_code_point(p, cp);
      }
      if (p.high_surrogate != 0) {
        if (!put_code_point(p, p.high_surrogate)) return false;
        p.high_surrogate = 0;
      }
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        p.high_surrogate = unit;
        return true;
      }
      return put_code_point(p, unit);
    }
    default: break;
  }
  ambiguous(p, kProblem);
  return false;
}

}  // namespace

void json_feed(BodyParser& p, Span bytes, const BodySink& sink) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const auto b = static_cast<unsigned char>(c);
    if (!p.started) {
      p.started = true;
      // The UTF-8 byte order mark, EF BB BF, may stand first.
      if (b == 0xEF) {
        p.state = kMark1;
        continue;
      }
    }
    switch (p.state) {
      case kMark1:
      case kMark2:
        if (b != (p.state == kMark1 ? 0xBB : 0xBF)) {
          ambiguous(p, kProblem);
          return;
        }
        p.state = p.state == kMark1 ? kMark2 : kValue;
        continue;
      case kString:
      case kEscape:
      case kUnicode:
        if (!string_byte(p, c, sink)) return;
        continue;
      case kLiteral:
        if (c != p.literal[p.literal_at]) {
          ambiguous(p, kProblem);
          return;
        }
        if (p.literal[++p.literal_at] == '\0') {
          p.literal = nullptr;
          p.literal_at = 0;
          value_ended(p);
        }
        continue;
      case kMinus:
        if (c == '0') {
          p.state = kZero;
        } else if (digit(c)) {
          p.state = kInteger;
        } else {
          ambiguous(p, kProblem);
          return;
        }
        continue;
      case kZero:
      case kInteger:
      case kFraction:
      case kExponentDigits:
        if (digit(c) && p.state != kZero) continue;
        if ((c == '.') && (p.state == kZero || p.state == kInteger)) {
          p.state = kPoint;
          continue;
        }
        if ((c == 'e' || c == 'E') && p.state != kExponentDigits) {
          p.state = kExponent;
          continue;
        }
        if (!number_ended(p, c)) {
          ambiguous(p, kProblem);
          return;
        }
        break;  // c is read again in the state after the number
      case kPoint:
        if (!digit(c)) {
          ambiguous(p, kProblem);
          return;
        }
        p.state = kFraction;
        continue;
      case kExponent:
        if (c == '+' || c == '-') {
          p.state = kExponentSign;
          continue;
        }
        [[fallthrough]];
      case kExponentSign:
        if (!digit(c)) {
          ambiguous(p, kProblem);
          return;
        }
        p.state = kExponentDigits;
        continue;
      default: break;
    }
    if (blank(b)) continue;
    switch (p.state) {
      case kValue:
        if (!start_value(p, c)) return;
        break;
      case kValueOrClose:
        if (c == ']') {
          if (!close(p, c)) return;
        } else if (!start_value(p, c)) {
          return;
        }
        break;
      case kKeyOrClose:
      case kKey:
        if (c == '}' && p.state == kKeyOrClose) {
          if (!close(p, c)) return;
        } else if (c == '"') {
          p.in_key = true;
          p.token = 0;
          p.state = kString;
        } else {
          ambiguous(p, kProblem);
          return;
        }
        break;
      case kColon:
        if (c != ':') {
          ambiguous(p, kProblem);
          return;
        }
        p.state = kValue;
        break;
      case kAfterValue:
        if (c == ',') {
          p.state = is_object(p, p.depth - 1) ? kKey : kValue;
        } else if (c == ']' || c == '}') {
          if (!close(p, c)) return;
        } else {
          ambiguous(p, kProblem);
          return;
        }
        break;
      default:  // kDone: a second value, or anything but blanks
        ambiguous(p, kProblem);
        return;
    }
    if (p.status != BodyStatus::reading) return;
  }
}

void json_finish(BodyParser& p) {
  // An empty body (or one of blanks) holds no value to read; a number at the
  // top ends with the body.
  if (p.depth == 0 && (p.state == kValue || p.state == kDone || p.state == kZero || p.state == kInteger ||
                       p.state == kFraction || p.state == kExponentDigits)) {
    return;
  }
  ambiguous(p, "the JSON body ends before its value does");
}

}  // namespace bastivo::body
