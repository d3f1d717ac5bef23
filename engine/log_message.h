// The engine's diagnostic lines and trace points.
#pragma once

#include <cstdint>

namespace bastivo {

// Writes "<now> <message>\n" to standard error when level is nonzero; the
// line is cut to 512 bytes. now is the engine's time of the current pass.
void log_message(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The engine's clock: the time of the current loop pass, in seconds.
int64_t engine_now();
void set_engine_now(int64_t now);

}  // namespace bastivo
