// The operation log: what the administrator did with the firewall.
#pragma once

#include "config/site_config.h"

namespace bastivo {

// Appends "[ time ] [ category ] [ operation ] [ detail ]" when the
// configuration's operation log is on. The file (config.system_log) is opened
// with the first line and stays open until operation_log_close.
void operation_log_write(const char* category, const char* operation, const char* detail, SiteConfig& config);

void operation_log_close();

// Writes an operation log entry of category "System" with the site name (read
// under the configuration's lock) as its detail.
void write_operation_entry(const char* operation);

}  // namespace bastivo
