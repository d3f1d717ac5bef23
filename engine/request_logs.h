// The access and attack log files.
#pragma once

#include <cstdint>

namespace bastivo {

struct Connection;
struct SiteConfig;

// Each writes one line for the request whose head the connection holds, to
// the current file of its log, starting a new file when the configured
// period has turned or the size limit was passed. The caller holds
// config.mutex. status is what the line records (always 200).
void access_log_write(Connection& connection, int status);
void attack_log_write(Connection& connection, int status);

// The same with the configuration and the time given, for callers outside
// the engine loop and for tests.
void access_log_write(Connection& connection, int status, SiteConfig& config, int64_t now);
void attack_log_write(Connection& connection, int status, SiteConfig& config, int64_t now);

// Closes both files; the next line opens a new one.
void request_logs_close();

}  // namespace bastivo
