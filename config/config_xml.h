// Reading and writing config.xml.
#pragma once

#include <string>

#include "config/site_config.h"

namespace bastivo {

// Composes config_path from base_dir and file_name and fills config from the
// document there. Problems are reported on standard error; the record keeps
// what it held for anything the document does not give.
void config_load(const char* file_name, SiteConfig& config);

// Writes config to path. Returns -1 when writing failed (also when the
// document would not read back as XML), otherwise the byte count that ending
// the document reported. The previous file is replaced only by a complete
// new one, with its permission bits kept.
int config_save(const char* path, SiteConfig& config);

// Checks that the file at path can be read as a configuration: it parses
// and its root element is `site`. Returns 0, or -1 with problem set to a
// sentence for the administrator (with the line number where the parser
// stopped). Prints nothing.
int config_check(const char* path, std::string& problem);

}  // namespace bastivo
