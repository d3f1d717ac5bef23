/*
 * Writes trace text to standard error, each call first asking trace_enabled.
 */
#include "base/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace bastivo {

bool trace_enabled() {
  // Read at the first call; later changes to the environment have no effect. An empty value
  // enables tracing too.
  static const bool enabled = std::getenv("BASTIVO_TRACE") != nullptr;
  return enabled;
}

void trace(const char* text) {
  if (!trace_enabled()) return;
  std::fputs(text, stderr);
}

void tracef(const char* format, ...) {
  if (!trace_enabled()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
}

}  // namespace bastivo
