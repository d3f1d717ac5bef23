// The console's configuration file: the one a first start is given, the
// saves, and the save that ends a wizard run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bastivo {

// Makes sure base_dir holds a config.xml before the first load: when it has
// none, copies the first of defaults that can be read (the installed
// default configuration), else writes the built-in one (methods GET, POST
// and HEAD allowed, start_count 0). Either way the console starts with the
// wizard and saves what it chose; a missing file is a first start, not one
// that failed to load. Returns 1 when it made the file, 0 when there was one
// already, -1 when it could not be written.
int seed_configuration(const std::string& base_dir, const std::vector<std::string>& defaults);

// The configuration written when no installed default can be read.
extern const char kBuiltInConfiguration[];

// Writes the configuration to its config_path. Returns config_save's result
// (-1 on failure). On failure, path (when given) receives the file and
// reason what the system said of the write, or a plain sentence where it
// said nothing.
int save_configuration(std::string* path = nullptr, std::string* reason = nullptr);

// How many times save_configuration has written the file in this process:
// what was undoable before a save no longer is after it.
uint64_t configuration_saves();

// What follows every wizard run, finished or cancelled: start_count + 1, the
// configuration saved (only when may_save: never after config.xml failed to
// load) and "Wizard" in the operation log. Returns the save's result, or -1
// when it did not save.
int finish_wizard_run(bool may_save);

}  // namespace bastivo
