// Initialising, starting, stopping and ending the engine.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "config/config_findings.h"
#include "config/site_config.h"

namespace bastivo {

// Sets the stop flag, initialises the configuration with base_dir, loads
// config.xml (from the working directory's base) and the site profile, and
// writes "Initial" to the operation log. A config.xml that cannot be used
// leaves the defaults in place (as config_load does) and its reason in
// engine_load_problem. What the reader resolved on its own (config_load's
// findings) is written to standard error and kept in engine_load_findings.
// Leftovers of saves that were interrupted are swept from beside config.xml
// and the profile, and said on standard error (sweep_save_leftovers).
//
// When interrupt is given and becomes nonzero during the load (a signal
// asking to stop), the load ends there: the profile is not read, nothing is
// written to the operation log, engine_load_problem says so, and the result
// is -2 (the record is half filled: end the process without engine_quit).
// Otherwise the result is 0, whether or not config.xml could be used.
int engine_initialize(const char* base_dir, const std::atomic<int>* interrupt = nullptr);

// The findings of the last engine_initialize's load, in document order.
const std::vector<ConfigFinding>& engine_load_findings();

// Why config.xml could not be used at the last engine_initialize, a
// sentence for the administrator ("<path> cannot be used: <what is wrong>",
// with the line where the parser stopped), or empty when it loaded. Set by
// engine_initialize; read it from the thread that called that (the console
// shows it).
const std::string& engine_load_problem();

// Clears the stop flag and writes "StartService".
void engine_start_service();

// Sets the stop flag and writes "StopService".
void engine_stop_service();

// Stops the engine first when it runs ("StopService"), writes "Quit", waits
// for the engine thread, closes the access, attack and operation logs,
// releases the engine's connections and frees the configuration. A thread
// that has not ended within 5 seconds is stuck: then the process ends with
// status 1 and a line on standard error, freeing nothing the thread uses.
void engine_quit();

// True while the stop flag is 0.
bool engine_is_running();

// Starts the engine thread: fails (false, nothing written) while the engine
// runs; otherwise engine_start_service and a new thread running engine_main.
// A thread that cannot be created is logged as a stop.
bool engine_thread_start();

// Stops the engine thread: fails (false, nothing written) while the engine
// is stopped; otherwise engine_stop_service, then waits up to timeout_ms for
// the thread to end (it sees the flag within about a second). Returns true
// when the thread has ended.
bool engine_thread_stop(int timeout_ms = 5000);

// Waits until the engine thread has ended (for a stop that came from a
// signal) and returns true when it has, false on timeout.
bool engine_thread_wait(int timeout_ms);

// Reads config.xml of the base directory anew on the calling thread, checks
// it as a start checks it (read_site_aside), readies the engine's part
// (engine_reload_prepare) and hands it to the running engine
// (engine_reload); the previous rules are freed here, off the loop. adjust,
// when given, changes the new record first (what a program's command line
// set holds for its whole run). Everything is said on standard error, each
// line beginning "reload: ": a configuration a start would refuse, or a
// port or certificate that cannot be used, leaves the one in force, with
// the reason; the findings of one that is taken in are said as at a start.
// Returns true when the new configuration is in force.
bool engine_reload_configuration(const std::function<void(SiteConfig&)>& adjust = {});

// Why the engine must not be started on the configuration as it is now, or
// empty: with TLS on, the certificate or key that cannot be used ("the
// certificate <path> cannot be read: ..."). For the console, which shows it
// instead of starting an engine that would fail every handshake.
std::string engine_start_problem();

// What a start of the service would report of config.xml as it is on disk
// now (see read_site_aside and check_lines): for the console after a save.
// Empty when there is nothing to report.
std::vector<std::string> engine_check_saved_configuration();

}  // namespace bastivo
