#include "checks/decoded_target.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "base/utf8.h"
#include "checks/served_path.h"

namespace bastivo {

namespace {

using Byte = unsigned char;

bool continuation(Byte c) { return (c & 0xC0) == 0x80; }

// The full-width forms U+FF01..U+FF5E are ASCII 0x21..0x7E moved up.
constexpr uint32_t kFullWidthFirst = 0xFF01;
constexpr uint32_t kFullWidthLast = 0xFF5E;
constexpr uint32_t kFullWidthOffset = 0xFEE0;

// Writes code point cp at out as UTF-8 (cp < 0x10000, no surrogate),
// full-width forms as their ASCII byte. Returns the bytes written (1 to 3).
std::size_t put_code_point(uint32_t cp, char* out) {
  if (cp >= kFullWidthFirst && cp <= kFullWidthLast) cp -= kFullWidthOffset;
  return put_utf8(cp, out);
}

// One pass of %XX and %uXXXX over in[0, n) into out, which may be in
// itself: an escape is read whole before its (shorter) result is written.
// With plus, a '+' becomes a blank. Returns the length written; changed is
// set when anything was decoded.
std::size_t percent_pass(const char* in, std::size_t n, char* out, bool plus, bool& changed) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < n;) {
    const Byte c = static_cast<Byte>(in[i]);
    if (c == '%') {
      if (i + 2 < n && hex_value(static_cast<Byte>(in[i + 1])) >= 0 &&
          hex_value(static_cast<Byte>(in[i + 2])) >= 0) {
        out[j++] = static_cast<char>(hex_value(static_cast<Byte>(in[i + 1])) * 16 +
                                     hex_value(static_cast<Byte>(in[i + 2])));
        i += 3;
        changed = true;
        continue;
      }
      if (i + 5 < n && (in[i + 1] == 'u' || in[i + 1] == 'U')) {
        uint32_t cp = 0;
        bool digits = true;
        for (std::size_t k = i + 2; k < i + 6; ++k) {
          const int v = hex_value(static_cast<Byte>(in[k]));
          if (v < 0) {
            digits = false;
            break;
          }
          cp = cp * 16 + static_cast<uint32_t>(v);
        }
        // A lone surrogate is no character: the escape stays as it is.
        if (digits && (cp < 0xD800 || cp > 0xDFFF)) {
          char bytes[4];
          const std::size_t count = put_code_point(cp, bytes);
          std::memcpy(out + j, bytes, count);
          j += count;
          i += 6;
          changed = true;
          continue;
        }
      }
    } else if (c == '+' && plus) {
      out[j++] = ' ';
      ++i;
      changed = true;
      continue;
    }
    out[j++] = static_cast<char>(c);
    ++i;
  }
  return j;
}

// The length of the well-formed UTF-8 character at in[i] (2 to 4), or 0
// when the byte there starts none.
std::size_t utf8_length(const Byte* in, std::size_t i, std::size_t n) {
  const Byte c = in[i];
  std::size_t length = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
  } else {
    return 0;
  }
  if (i + length > n) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if (!continuation(in[i + k])) return 0;
  }
  return length;
}

// Folds, in place, the UTF-8 spellings of ASCII that decoders accept:
// overlong forms, full-width forms, and the two non-ASCII blanks. Returns
// the new length; changed is set when anything was folded.
std::size_t fold_pass(char* text, std::size_t n, bool& changed) {
  Byte* in = reinterpret_cast<Byte*>(text);
  std::size_t j = 0;
  for (std::size_t i = 0; i < n;) {
    const Byte c = in[i];
    if (c < 0x80) {
      in[j++] = c;
      ++i;
      continue;
    }
    int folded = -1;
    std::size_t used = 1;
    // Overlong: C0/C1 xx, E0 80-81 xx, F0 80 80-81 xx all stand for 0..7F.
    if ((c == 0xC0 || c == 0xC1) && i + 1 < n && continuation(in[i + 1])) {
      folded = ((c & 0x1F) << 6) | (in[i + 1] & 0x3F);
      used = 2;
    } else if (c == 0xE0 && i + 2 < n && (in[i + 1] == 0x80 || in[i + 1] == 0x81) && continuation(in[i + 2])) {
      folded = ((in[i + 1] & 0x3F) << 6) | (in[i + 2] & 0x3F);
      used = 3;
    } else if (c == 0xF0 && i + 3 < n && in[i + 1] == 0x80 && (in[i + 2] == 0x80 || in[i + 2] == 0x81) &&
               continuation(in[i + 3])) {
      folded = ((in[i + 2] & 0x3F) << 6) | (in[i + 3] & 0x3F);
      used = 4;
    } else if (const std::size_t length = utf8_length(in, i, n); length != 0) {
      used = length;
      if (length == 2 && c == 0xC2 && in[i + 1] == 0xA0) {
        folded = ' ';  // U+00A0
      } else if (length == 3) {
        const uint32_t cp = ((c & 0x0Fu) << 12) | ((in[i + 1] & 0x3Fu) << 6) | (in[i + 2] & 0x3Fu);
        if (cp == 0x3000) {
          folded = ' ';
        } else if (cp >= kFullWidthFirst && cp <= kFullWidthLast) {
          folded = static_cast<int>(cp - kFullWidthOffset);
        }
      }
    } else if (c == 0xA0) {
      folded = ' ';  // a Latin-1 no-break space, no part of a UTF-8 character
    }
    if (folded >= 0) {
      in[j++] = static_cast<Byte>(folded);
      changed = true;
    } else {
      std::memmove(in + j, in + i, used);
      j += used;
    }
    i += used;
  }
  return j;
}

// Backslash as slash, and comment delimiters as blanks with what they
// enclose kept (see the header). In place; returns the new length.
std::size_t slash_and_comment_pass(char* text, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '\\') text[i] = '/';
  }
  std::size_t j = 0;
  std::size_t i = 0;
  while (i < n) {
    if (text[i] == '/' && i + 1 < n && text[i + 1] == '*') {
      std::size_t body = i + 2;
      if (body < n && text[body] == '!') {
        ++body;
        for (int digits = 0; digits < 6 && body < n && text[body] >= '0' && text[body] <= '9'; ++digits) ++body;
      }
      const char* close = nullptr;
      for (std::size_t k = body; k + 1 < n; ++k) {
        if (text[k] == '*' && text[k + 1] == '/') {
          close = text + k;
          break;
        }
      }
      if (close == nullptr) break;  // no "*/" follows: neither this nor any later "/*" is a comment
      const std::size_t body_length = static_cast<std::size_t>(close - (text + body));
      text[j++] = ' ';
      std::memmove(text + j, text + body, body_length);
      j += body_length;
      text[j++] = ' ';
      i = static_cast<std::size_t>(close - text) + 2;
      continue;
    }
    text[j++] = text[i++];
  }
  if (i < n) {
    std::memmove(text + j, text + i, n - i);
    j += n - i;
  }
  return j;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A run of blanks as one: a line feed when the run breaks a line, else a
// space. In place; returns the new length.
std::size_t blank_pass(char* text, std::size_t n) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < n;) {
    if (!blank(text[i])) {
      text[j++] = text[i++];
      continue;
    }
    bool line = false;
    for (; i < n && blank(text[i]); ++i) line = line || text[i] == '\n' || text[i] == '\r';
    text[j++] = line ? '\n' : ' ';
  }
  return j;
}

// Decodes one piece of the target, in[0, n), into out (room for n bytes).
std::size_t decode_piece(const char* in, std::size_t n, char* out, bool query) {
  std::size_t length = decode_escapes(in, n, out, query);
  length = slash_and_comment_pass(out, length);
  return blank_pass(out, length);
}

// The bytes that decoding may change; a target without any is its own view.
constexpr std::array<bool, 256> kDecodable = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c <= ' '; ++c) table[c] = true;
  for (int c = 0x80; c < 256; ++c) table[c] = true;
  table['%'] = table['+'] = table['\\'] = table['*'] = true;
  return table;
}();

}  // namespace

std::size_t decode_escapes(const char* in, std::size_t n, char* out, bool query) {
  bool changed = false;
  std::size_t length = percent_pass(in, n, out, query, changed);
  length = fold_pass(out, length, changed);
  // Another round can change something only where an escape is left: the
  // fold of this round has already seen everything the escapes made.
  for (int round = 1; changed && round < kDecodeRounds && std::memchr(out, '%', length) != nullptr; ++round) {
    changed = false;
    length = percent_pass(out, length, out, false, changed);
    length = fold_pass(out, length, changed);
  }
  return length;
}

bool target_needs_decoding(Span target) {
  for (const char c : target) {
    if (kDecodable[static_cast<Byte>(c)]) return true;
  }
  return false;
}

namespace {

// Whether normalise_path could change path: a parameter, or a slash before
// a slash or a dot.
bool path_needs_normalising(Span path) {
  if (path.find(';') != Span::npos) return true;
  for (std::size_t i = path.find('/'); i != Span::npos && i + 1 < path.size(); i = path.find('/', i + 1)) {
    if (path[i + 1] == '/' || path[i + 1] == '.') return true;
  }
  return false;
}

// The file path of out, from the raw path (up to the first '?', within the
// buffer's capacity) and the decoded path already made of it.
void make_file_path(Span raw_path, DecodedTarget& out) {
  Span file = out.path;
  const std::size_t fragment = raw_path.find('#');
  if (fragment != Span::npos) {
    // Decoded on its own: a comment or a run of blanks may reach across.
    const Span before = raw_path.substr(0, std::min(fragment, kDecodedCapacity));
    file = Span(out.file_buffer, decode_piece(before.data(), before.size(), out.file_buffer, false));
  }
  file = file.substr(0, file.find('\0'));
  if (!path_needs_normalising(file)) {
    out.file_path = file;
    return;
  }
  const std::size_t length = std::min(file.size(), kDecodedCapacity);
  if (file.data() != out.file_buffer) std::memcpy(out.file_buffer, file.data(), length);
  out.file_path = Span(out.file_buffer, normalise_path(out.file_buffer, length));
}

}  // namespace

void decode_target(Span target, DecodedTarget& out) {
  const Span raw_path = target.substr(0, target.find('?'));
  out.view = target;
  out.path = raw_path;
  out.decoded = false;
  out.truncated = false;
  if (!target_needs_decoding(target)) {
    make_file_path(raw_path, out);
    return;
  }

  Span raw = target;
  if (raw.size() > kDecodedCapacity) {
    raw = raw.substr(0, kDecodedCapacity);
    out.truncated = true;
  }
  const std::size_t question = raw.find('?');
  const Span path = raw.substr(0, question);
  const std::size_t path_length = decode_piece(path.data(), path.size(), out.buffer, false);
  std::size_t length = path_length;
  if (question != Span::npos) {
    const Span query = raw.substr(question);
    length += decode_piece(query.data(), query.size(), out.buffer + path_length, true);
  }
  const Span view(out.buffer, length);
  if (out.truncated || view != target) {
    out.view = view;
    out.path = view.substr(0, path_length);
    out.decoded = true;
  }
  make_file_path(path, out);
}

std::size_t decode_value(const char* in, std::size_t n, char* out, bool plus) {
  return decode_piece(in, n, out, plus);
}

}  // namespace bastivo
