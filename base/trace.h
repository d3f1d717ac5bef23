// Trace points: fixed lines that show what the engine is doing, for whoever
// debugs it. They go to standard error only while BASTIVO_TRACE is set in
// the environment (read once); otherwise they cost one branch.
#pragma once

namespace bastivo {

bool trace_enabled();
void trace(const char* text);
void tracef(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace bastivo
