// The access and attack log files.
#pragma once

#include <cstdint>

#include "base/span.h"

namespace bastivo {

// One line of the access or attack log: who asked for what, and what became
// of it. Every Span points at bytes the caller keeps until the write has
// returned; an empty one is written as "-".
struct LogEntry {
  uint32_t address = 0;  // the client's IPv4 address, host order
  Span user;             // the user Basic authentication accepted
  // The request line as received; empty in a line about no request line
  // (a refused body, a connection turned away before any head).
  Span method;
  Span target;
  Span version;
  int status = 0;
  Span reason;  // attack log only: why the request was refused
};

// Each writes the line of entry to the current file of its log, starting a
// new file when the configured period has turned or the size limit was
// passed. The caller holds config.mutex.
void access_log_write(const LogEntry& entry);
void attack_log_write(const LogEntry& entry);

// Closes both files; the next line opens a new one.
void request_logs_close();

}  // namespace bastivo
