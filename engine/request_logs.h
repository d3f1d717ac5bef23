// The access and attack log files.
#pragma once

namespace bastivo {

struct Connection;

// Each writes one line for the request whose head the connection holds, to
// the current file of its log, starting a new file when the configured
// period has turned or the size limit was passed. The caller holds
// config.mutex. status is what the line records (always 200).
void access_log_write(Connection& connection, int status);
void attack_log_write(Connection& connection, int status);

// Closes both files and has the next line of each log open the path it
// names again (for logrotate: a moved file is made anew). The caller holds
// config.mutex.
void request_logs_reopen();

// Closes both files; the next line opens a new one.
void request_logs_close();

}  // namespace bastivo
