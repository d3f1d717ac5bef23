// The access and attack log files.
#pragma once

#include <cstdint>

#include "base/ip_address.h"
#include "base/span.h"

namespace bastivo {

struct Connection;
struct RuleEntry;

// One line of the access or attack log: who asked for what, and what became
// of it. Every Span points at bytes the caller keeps until the write has
// returned; an empty one is written as "-".
struct LogEntry {
  IpAddress address;  // the client's; an IPv4 client as plain IPv4
  Span user;             // the user Basic authentication accepted
  // The request line as received; empty in a line about no request line
  // (a refused body, a connection turned away before any head).
  Span method;
  Span target;
  Span version;
  // What the combined and JSON formats add of the head.
  Span referer;
  Span user_agent;
  int status = 0;
  Span reason;                      // attack log only: why the request was refused
  // Attack log only: where a rule refused, when not in the target
  // ("cookie:sid"); written after the reason and a blank.
  Span place;
  const RuleEntry* rule = nullptr;  // attack log only: the rule that refused, when one did
};

// Each queues the line of entry for the current file of its log, which
// starts a new file when the configured period has turned or the size
// limit was passed, and writes what is queued unless another thread is
// writing already (that one then writes it). The disk is written with no
// lock held that another loop waits for; a log whose disk cannot keep up
// drops lines past a bounded queue and says how many once it writes again.
// The caller holds config.mutex.
void access_log_write(const LogEntry& entry);
void attack_log_write(const LogEntry& entry);

// The combined and JSON formats of the access log, whose lines are written
// when their answers have ended. access_log_hold makes the line of entry,
// the connection's current request as it is let through, and keeps it
// waiting on the connection; it returns false, doing nothing, for the
// default format (whose line access_log_write writes at once) and while the
// log is off. head_out: the request's head has gone to the backend already
// (a request accepted once its body had passed). The caller holds
// config.mutex.
bool access_log_hold(Connection& connection, const LogEntry& entry, bool head_out = false);
// Writes the waiting lines of the answers that have ended since the last
// call, oldest first, with the status and body bytes each had. Takes
// config.mutex when there is a line to write.
void access_log_answers(Connection& connection);
// The connection's answers end here (it closes, or the engine answers in
// the backend's place): the oldest waiting line is written with status and
// bytes, those behind it with status 0 (no answer). Takes config.mutex.
void access_log_give_up(Connection& connection, int status, uint64_t bytes);

// Queues the lines of the combined or JSON access log that this thread has
// gathered (the loop calls it at the end of each pass) and writes what is
// queued, as above. Takes config.mutex when there are any.
void request_logs_flush();

// Writes what is queued, then closes both files and has the next line of
// each log open the path it names again (for logrotate: a moved file is
// made anew). Waits for a writer at work. The caller holds config.mutex.
void request_logs_reopen();

// Writes what is queued and closes both files; the next line opens a new
// one. Waits for a writer at work.
void request_logs_close();

}  // namespace bastivo
