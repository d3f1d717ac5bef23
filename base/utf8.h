// Writing a code point as UTF-8, for the decoders that turn escapes (%uXXXX,
// \uXXXX, &#x...;) back into the bytes an application reads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bastivo {

// Writes code point cp (at most 0x10FFFF) at out as UTF-8; returns the
// bytes written, 1 to 4. A surrogate is written as the three bytes it would
// take, as decoders that keep lone surrogates write it.
inline std::size_t put_utf8(uint32_t cp, char* out) {
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (cp >> 18));
  out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (cp & 0x3F));
  return 4;
}

}  // namespace bastivo
