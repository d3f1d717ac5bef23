/*
 * Formats diagnostic lines for standard error, each stamped with the time last stored through
 * set_engine_now, or 0 before the first store.
 */
#include "engine/log_message.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace bastivo {

namespace {
std::atomic<int64_t> g_now{0};
}

int64_t engine_now() { return g_now.load(std::memory_order_relaxed); }
void set_engine_now(int64_t now) { g_now.store(now, std::memory_order_relaxed); }

void log_message(int level, const char* format, ...) {
  if (level == 0) return;
  char line[512];
  int n = std::snprintf(line, sizeof line, "%lu ", static_cast<unsigned long>(engine_now()));
  if (n < 0) return;
  va_list args;
  va_start(args, format);
  // The prefix takes at most 21 bytes, so the size left stays positive; a longer message is cut
  // but still NUL-terminated.
  std::vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, args);
  va_end(args);
  // One write per line, so that lines of two threads never interleave.
  std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

}  // namespace bastivo
