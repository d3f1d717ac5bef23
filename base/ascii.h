// Byte classes and comparisons of the protocol texts, locale-free: the head
// parser, the body framing and the password files must all read the same
// bytes the same way, so each test exists once, here.
#pragma once

#include <cstddef>

#include "base/span.h"

namespace bastivo {

// The white space the head parser skips in front of header names and values.
// The framing refuses any of it between a header name and its colon, where
// it would make the parser's name differ from the backend's.
inline bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// White space as the C locale's isspace has it (the blanks and the line feed).
inline bool is_c_space(unsigned char c) { return c == '\n' || is_blank(c); }

// An ASCII letter in lower case; every other byte as it is (the library's
// default character tables fold case the same way).
inline unsigned char ascii_lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

// The value of a hexadecimal digit, or -1 for any other byte.
inline int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether text equals lower, a lower-case ASCII word, ignoring the case of
// text's ASCII letters.
inline bool equals_lower(Span text, Span lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (ascii_lower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(lower[i])) return false;
  }
  return true;
}

}  // namespace bastivo
