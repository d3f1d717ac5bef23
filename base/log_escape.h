// The escaping of the access and attack logs' request fields, and its
// inverse. Request bytes are the client's choice: anything but printable
// ASCII is written as \xHH, so that a line can neither carry a terminal
// control sequence nor be split in two. The fields are single words, so a
// blank, a double quote and the backslash itself are escaped too: no field
// can pose as two or close the quoted part early, and every escape reads
// back one way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/span.h"

namespace bastivo {

// Whether the writer writes byte as it is.
inline bool log_plain_byte(unsigned char byte) { return byte > 0x20 && byte < 0x7f && byte != '"' && byte != '\\'; }

// Hands text to write(const char* bytes, std::size_t count), which returns
// how many it took, in runs of plain bytes and four-byte escapes. Returns
// the sum of what write took.
template <class Write>
std::size_t log_escape(Span text, Write&& write) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::size_t written = 0;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const char* run = p;
    while (p < end && log_plain_byte(static_cast<unsigned char>(*p))) ++p;
    if (p > run) written += write(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const unsigned char byte = static_cast<unsigned char>(*p++);
    const char escape[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0f]};
    written += write(escape, sizeof escape);
  }
  return written;
}

// text escaped, as a string.
std::string log_escaped(Span text);

// Turns the writer's \xHH escapes back into the bytes they stand for, into
// out. A \xHH that stands for a plain byte is not one the writer writes
// (it escapes the backslash): it is kept as text, as are a backslash
// without two hex digits after it and any other byte.
void log_unescape(std::string_view text, std::string& out);

}  // namespace bastivo
