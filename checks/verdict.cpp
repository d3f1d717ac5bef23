/*
 * Fills in a verdict in place, its reason always cut to the fixed buffer.
 */
#include "checks/verdict.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace bastivo {

void refuse(Verdict& verdict, int status, const char* format, ...) {
  verdict.kind = VerdictKind::refused;
  verdict.status = status;
  va_list args;
  va_start(args, format);
  std::vsnprintf(verdict.reason, sizeof verdict.reason, format, args);
  va_end(args);
}

void mark_detected(Verdict& verdict) {
  static constexpr char kPrefix[] = "DETECT:";
  constexpr std::size_t prefix = sizeof kPrefix - 1;
  // The prefix takes 7 bytes and the terminator one, so a long reason loses its tail.
  const std::size_t length = std::min(std::strlen(verdict.reason), sizeof verdict.reason - 1 - prefix);
  // Source and target overlap, and the prefix then overwrites the start: "BASIC:xss" moves to
  // offset 7, its terminator to 16.
  std::memmove(verdict.reason + prefix, verdict.reason, length);
  std::memcpy(verdict.reason, kPrefix, prefix);
  verdict.reason[prefix + length] = '\0';
  verdict.kind = VerdictKind::detected;
}

}  // namespace bastivo
