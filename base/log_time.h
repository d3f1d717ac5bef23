// The time layout of the log files: "%d/%b/%Y %H:%M:%S" in the C locale
// (English month abbreviations whatever the process locale), local time.
#pragma once

#include <cstdint>
#include <ctime>

namespace bastivo {

constexpr int kLogTimeSize = 32;

// Writes the local time of the given clock second into out and returns the
// length written.
int format_log_time(int64_t seconds, char out[kLogTimeSize]);

// The same for a time already broken down.
int format_log_time(const std::tm& fields, char out[kLogTimeSize]);

}  // namespace bastivo
