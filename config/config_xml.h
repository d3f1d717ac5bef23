// Reading and writing config.xml. What each element and attribute means,
// how it is read and written and what values it may take is described once,
// in the configuration table (config_table.h), which both walk.
#pragma once

#include <string>

#include "config/config_findings.h"
#include "config/site_config.h"

namespace bastivo {

// Composes config_path from base_dir and file_name and fills config from the
// document there; the record keeps what it held for anything the document
// does not give. Returns 0, or -1 when the file cannot be used (missing,
// unreadable, not well-formed, empty or not a `site` document: the fixed
// diagnostic then goes to standard error; or a number attribute that is not
// plain decimal digits or does not fit its field, such as a port above 65535
// or a ttl of 0 or above a day): the record keeps its values, and problem
// (when given) receives a sentence for the administrator, "<config_path>
// cannot be used: <what is wrong>" (with the line where the parser stopped,
// or the element, attribute and value of the number); on success problem is
// emptied.
//
// What the reader resolves on its own becomes a finding (see
// config_findings.h): a file type or basic rule whose keyword does not
// compile (kept in its list with its compile_error, see add_file_rule), a ttl
// outside the console's 5 to 3600 seconds (used), a rule whose name its list
// holds already (skipped: the first is in force), and a second <trust>,
// <dos-protect>, <log>, <ssl> or <authentication> (each read in document
// order, as one would be; the finding names both lines and what is in
// force). With report given, the findings go into report->findings, and
// report->interrupt can end the load early (the result is then -2);
// without it they are written to standard error once the document is read.
//
// Takes config.mutex while it touches the record (the document is parsed
// without it): the caller must not hold it.
int config_load(const char* file_name, SiteConfig& config, std::string* problem = nullptr,
                ConfigReport* report = nullptr);

// Writes config to path. Returns -1 when writing failed (also when the
// document would not read back as XML), otherwise the byte count that ending
// the document reported. The previous file is replaced only by a complete
// new one, with its permission bits kept.
//
// The document is made under config.mutex, a consistent snapshot of the
// record, and the file is written after the lock is released, so that the
// engine never waits on the disk: the caller must not hold the lock.
int config_save(const char* path, SiteConfig& config);

// Checks that the file at path can be read as a configuration: it parses,
// its root element is `site`, and its numbers fit their fields (as
// config_load checks them). Returns 0, or -1 with problem set to what is
// wrong, in the words of read_site_document (with the line number where the
// parser stopped) or naming the number's element, attribute and value.
// Prints nothing.
int config_check(const char* path, std::string& problem);

}  // namespace bastivo
