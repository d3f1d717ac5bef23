// A configuration read anew, put into the record the engine runs on.
#pragma once

#include "config/site_config.h"

namespace bastivo {

// What a reload changes of the running record beyond its fields.
struct ConfigReplaced {
  // The access or attack log has another directory now: its open file
  // belongs to the old one and must be closed.
  bool logs_moved = false;
  // The operation log has another path.
  bool system_log_moved = false;
};

// Puts what fresh was read with into live, and what live held into fresh,
// for a configuration read anew while the engine runs on live: the rule
// lists and every field that config.xml stores (each row of the
// configuration table, so that a new attribute is reloaded with no more
// than its row). What the engine gathered while it ran stays in live: the
// DoS table with its entries (taking fresh's three settings), the site
// profile's two lists, the counts of requests each rule refused (carried to
// the rule of the same list and name), the current log files' names while
// their directory stays the same, and modified and verbose.
// The idle time is the process's: the caller sets it. fresh then holds the
// previous rules and texts, to be freed once no request can reach them.
// The caller holds live.mutex; fresh is the caller's alone.
ConfigReplaced config_replace(SiteConfig& live, SiteConfig& fresh);

}  // namespace bastivo
