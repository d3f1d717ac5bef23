// Helpers of the console that belong beside the data they touch.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bastivo {

// Creates base_dir/logfiles with its access and attack directories, where the
// configuration reader composes the log paths. Returns 0, or -1 when a path
// would reach 260 bytes or a directory cannot be made.
int create_log_directories(const std::string& base_dir);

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

// Writes an operation log entry of category "System" with the site name (read
// under the configuration's lock) as its detail.
void write_operation_entry(const char* operation);

// The address rule of the settings page and the wizard: 7 to 15 characters
// of digits and dots, exactly four decimal numbers 0 to 255 separated by
// single dots. Stores the host-order address and returns true when the text
// is one.
bool parse_ipv4_text(std::string_view text, uint32_t& address);

// Whether a backend at address:port (host order) is the firewall itself:
// the engine listens on every address of this machine, at listen_port or,
// with SSL on, at 443, and would forward each request to itself.
bool backend_is_firewall(uint32_t address, uint16_t port, uint16_t listen_port, bool ssl);

enum class SecurityLevel { High = 0, Normal = 1, Low = 2, Custom = 3 };

// Puts the basic rules of the level's groups in force and every other basic
// rule out of force (High 1-7, Normal 1, 2, 5, 6, Low 1, 6); Custom changes
// nothing. Touches nothing but the basic rules' status.
void apply_security_level(SecurityLevel level);

// Whether group id `group` is one of the level's groups.
bool level_has_group(SecurityLevel level, int group);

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
