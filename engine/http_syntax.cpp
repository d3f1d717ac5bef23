#include "engine/http_syntax.h"

#include <limits>

namespace bastivo {

// Reads one Content-Length value: 1*DIGIT, or for an answer a list of such
// numbers that all agree. Off_t bounds what any backend can count, so a value
// above the largest signed 64-bit number is refused as an overflow. A
// request's value must be a single number without leading zeros: backends
// read "5, 5" and "0005" differently (some take the first digits, some
// refuse, some read octal), and the firewall forwards the head as it came.
// Returns false for anything else.
bool content_length_value(std::string_view value, uint64_t& out, bool strict) {
  constexpr uint64_t kMax = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  if (strict && (value.find(',') != std::string_view::npos || (value.size() > 1 && value.front() == '0'))) {
    return false;
  }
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

}  // namespace bastivo
