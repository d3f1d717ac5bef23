// The pieces of HTTP/1.1 syntax that both the request head framing and
// the answer scanner read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace bastivo {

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
inline bool is_field_name(std::string_view name) {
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

// Reads one Content-Length value: 1*DIGIT, or (strict false) a list of such
// numbers that all agree. Returns false for anything else, a value above
// the largest signed 64-bit number among them.
bool content_length_value(std::string_view value, uint64_t& out, bool strict);

}  // namespace bastivo
